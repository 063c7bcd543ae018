/*
 * Turns a path given as text into a descriptor beneath the data folder, or into the reason why
 * there is none. A DataScope is opened first and fixes the folder's descriptor, its two names and
 * the identity of the web view's folder. `open` then checks the text, strips whichever folder name
 * it begins with and hands the rest to `open_relative`, which opens it through `open_beneath` and
 * words the refusals.
 */
#include "app/plugins/data_scope.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "text/unicode.h"

namespace qzt::plugins {

namespace {

// The components of an absolute path, "." and repeated separators dropped.
std::vector<std::string> parts_of(const std::filesystem::path& path) {
  // ".." is kept, so that `DataScope::open` can find and refuse it. "/a//b/./c/" gives a, b, c:
  // the empty part after the last "/" is dropped too.
  std::vector<std::string> parts;
  for (const auto& part : path.relative_path()) {
    if (!part.empty() && part != ".") parts.push_back(part.string());
  }
  return parts;
}

// What follows `base` in `parts`, or none when `parts` does not begin with it.
std::optional<std::string> after(const std::vector<std::string>& parts,
                                 const std::filesystem::path& base) {
  // An empty base would have no components, and every path begins with none.
  if (!base.is_absolute()) return std::nullopt;
  const std::vector<std::string> prefix = parts_of(base);
  // Whole components are compared, so "/a/database/x" does not begin with "/a/data". The size is
  // tested first because `std::equal` reads as many of `parts` as the prefix has.
  if (prefix.size() > parts.size() || !std::equal(prefix.begin(), prefix.end(), parts.begin())) {
    return std::nullopt;
  }
  std::string rest;
  for (size_t i = prefix.size(); i < parts.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest += parts[i];
  }
  return rest;
}

// Without a "/" the whole text is compared, so "webkit" and "webkit/x" match and "webkitten" does
// not.
bool in_web_view_folder(std::string_view relative) {
  return relative.substr(0, relative.find('/')) == kWebViewFolder;
}

}  // namespace

std::expected<DataScope, std::string> DataScope::open(const std::filesystem::path& data_dir) {
  DataScope scope;
  std::error_code ec;
  scope.given_ = data_dir;
  scope.real_ = std::filesystem::canonical(data_dir, ec);
  scope.root_.reset(::open(data_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (ec || !scope.root_) return std::unexpected("The app's data folder can't be reached.");
  // The web view's folder as it is now, a real folder (not a link) in the data folder.
  Fd web_view(
      ::openat(scope.root_.get(), kWebViewFolder, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  // Stays empty when there is no such folder or the name is a link; `beneath` then passes no
  // fence.
  if (web_view && ::fstat(web_view.get(), &info) == 0) scope.web_view_ = file_id(info);
  return scope;
}

// The descriptor is only lent, so the result must not outlive this scope. With both names given,
// an absolute link may use either.
Beneath DataScope::beneath() const { return Beneath{root_.get(), {given_, real_}, web_view_}; }

std::expected<Opened, Unreached> DataScope::open(std::string_view path, Want want) const {
  if (path.empty() || path.front() != '/') {
    return std::unexpected(Unreached{"The path must be absolute."});
  }
  if (path.find('\0') != std::string_view::npos || !is_valid_utf8(path)) {
    return std::unexpected(Unreached{"The path is not valid text."});
  }
  const std::vector<std::string> parts = parts_of(std::filesystem::path(std::string(path)));
  // Folding ".." as text would be wrong after a link: "link/.." is the parent of the link's
  // target, not the folder that holds the link.
  if (std::ranges::find(parts, "..") != parts.end()) {
    return std::unexpected(
        Unreached{fmt::format("{} holds a \"..\" component, which is never followed.", path)});
  }
  // With "/home/d" a link to "/mnt/d", both "/home/d/x" and "/mnt/d/x" come out as "x". The folder
  // itself gives an empty text, which is not the same as none.
  std::optional<std::string> relative = after(parts, given_);
  if (!relative) relative = after(parts, real_);
  if (!relative) {
    return std::unexpected(Unreached{fmt::format("{} is outside the app's data folder.", path)});
  }
  return open_relative(*relative, path, want);
}

std::expected<Opened, Unreached> DataScope::open_relative(std::string_view relative,
                                                          std::string_view path, Want want) const {
  const auto web_view = [&] {
    return std::unexpected(Unreached{fmt::format("{} is in the web view's own folder.", path)});
  };
  if (in_web_view_folder(relative)) return web_view();
  auto opened = open_beneath(beneath(), relative, want);
  if (opened) {
    // The name is tested again on the path without links: a link with another name may have led
    // here, and the folder may be newer than `web_view_`.
    if (in_web_view_folder(opened->path)) return web_view();
    return std::move(*opened);
  }
  switch (opened.error().refusal) {
    case Refusal::Outside:
      return std::unexpected(Unreached{fmt::format("{} is outside the app's data folder.", path)});
    case Refusal::Fenced:
      return web_view();
    case Refusal::TooDeep:
      return std::unexpected(Unreached{fmt::format(
          "{} lies more than {} folders down in the app's data folder; nothing that deep is "
          "opened.",
          path, kMaxDepth)});
    case Refusal::None:
      break;
  }
  // An empty `refused` tells the caller that the errno code is what counts.
  return std::unexpected(Unreached{{}, opened.error().code});
}

std::filesystem::path DataScope::absolute(const Opened& opened) const {
  // Appending an empty path would leave a "/" at the end of the name.
  return opened.path.empty() ? real_ : real_ / opened.path;
}

}  // namespace qzt::plugins
