/*
 * Decides whether a path given as text may be used. The text is checked first, then the data
 * folder and the path are both resolved on disk, and only the resolved forms are compared. Callers
 * must go on with the returned path, since the given one was not itself compared.
 */
#include "plugins/data_scope.h"

#include <fmt/format.h>

#include <algorithm>

#include "text/unicode.h"

namespace qzt::plugins {

namespace {

// True when `inner` is `outer` or lies below it, component by component.
bool within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  // Comparing components keeps /data/application out of /data/app, which a plain text prefix would
  // let in.
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_in_data_folder(
    std::string_view path, const std::filesystem::path& data_dir) {
  if (path.empty() || path.front() != '/') {
    return std::unexpected("The path must be absolute.");
  }
  // A NUL would end the path early in the system calls, so another path than the one checked would
  // be used.
  if (path.find('\0') != std::string_view::npos || !is_valid_utf8(path)) {
    return std::unexpected("The path is not valid text.");
  }
  std::error_code ec;
  std::filesystem::path root = std::filesystem::weakly_canonical(data_dir, ec);
  if (ec) return std::unexpected("The app's data folder can't be reached.");
  std::filesystem::path resolved = std::filesystem::weakly_canonical(std::string(path), ec);
  if (ec) return std::unexpected(fmt::format("{} can't be reached: {}", path, ec.message()));
  if (!within(resolved, root)) {
    return std::unexpected(fmt::format("{} is outside the app's data folder.", path));
  }
  if (within(resolved, root / kWebViewFolder)) {
    return std::unexpected(fmt::format("{} is in the web view's own folder.", path));
  }
  return resolved;
}

}  // namespace qzt::plugins
