/*
 * Resolves paths against the file system and compares paths by component. The resolving functions
 * consult the disk and turn a failure into none, while the comparisons look only at the paths they
 * are given, so links count only if the caller has resolved both sides first.
 */
#include "filing/path_check.h"

#include <string>
#include <system_error>
#include <vector>

namespace qzt {

namespace {

// Iterating a path yields an empty part for a trailing separator; without this filter "/a/b/" and
// "/a/b" would differ.
std::vector<std::filesystem::path> parts_of(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    parts.push_back(part);
  }
  return parts;
}

}  // namespace

std::optional<std::filesystem::path> resolved_form(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return std::nullopt;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) return std::nullopt;
  return resolved;
}

std::optional<std::filesystem::path> resolved_target(std::string_view text) {
  const std::filesystem::path path{std::string(text)};
  // Checked on the path as given, because resolving would remove the ".." parts.
  for (const auto& part : path) {
    if (part == "..") return std::nullopt;
  }
  return resolved_form(path);
}

bool lies_within(const std::filesystem::path& path, const std::filesystem::path& base) {
  const auto inner = parts_of(path);
  const auto outer = parts_of(base);
  // Without the first test an empty base would contain every path, since the loop would compare
  // nothing.
  if (outer.empty() || outer.size() > inner.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (inner[i] != outer[i]) return false;
  }
  return true;
}

bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  return parts_of(a) == parts_of(b);
}

}  // namespace qzt
