// The part of the disk the page may reach: the data folder, without the web
// view's own folder in it ("webkit"). A path is taken apart as text (a ".."
// anywhere is refused) and then opened from a descriptor of the data folder
// (beneath.h), so that neither a link nor a folder swapped meanwhile leads
// out of it, and the web view's folder is known by what it is, not only by
// its name. Links that stay in the data folder are followed.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/plugins/beneath.h"
#include "app/plugins/fd.h"

namespace qzt::plugins {

inline constexpr char kWebViewFolder[] = "webkit";

// Why a path was not opened: the display text of a refusal, or else the
// system's errno code.
struct Unreached {
  std::string refused;
  int code = 0;
};

// The data folder held open for one request.
class DataScope {
 public:
  // The folder opened by its name, or "The app's data folder can't be reached."
  static std::expected<DataScope, std::string> open(const std::filesystem::path& data_dir);

  // An absolute path in the data folder (the folder itself included) opened
  // for `want`. Refused: a relative path, one that is not UTF-8 or holds a
  // NUL, one with a ".." component, one that names no place in the data
  // folder or leads out of it by a link, one in the web view's folder, and
  // one that leads more than kMaxDepth folders down in it.
  std::expected<Opened, Unreached> open(std::string_view path, Want want) const;

  // A path relative to the data folder, as `Opened::path` gives it, opened
  // by the same rule; refused as `path` (the caller's name for it).
  std::expected<Opened, Unreached> open_relative(std::string_view relative, std::string_view path,
                                                 Want want) const;

  // The absolute name of what was opened: the data folder's real name and
  // the folders the descriptors went through, with no link in it.
  std::filesystem::path absolute(const Opened& opened) const;

 private:
  DataScope() = default;
  Beneath beneath() const;

  Fd root_;
  std::filesystem::path given_;  // the data folder's name as the program has it
  std::filesystem::path real_;   // the same, links resolved
  std::optional<FileId> web_view_;
};

}  // namespace qzt::plugins
