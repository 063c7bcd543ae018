// The part of the disk the page may reach: the data folder, without the web
// view's own folder in it ("webkit"). Paths are resolved ("..", symbolic
// links) before they are checked, so a link out of the folder leads nowhere.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qzt::plugins {

inline constexpr char kWebViewFolder[] = "webkit";

// The resolved form of an absolute path that lies in the data folder (the
// folder itself included), or why it is refused. A path that does not exist
// yet is resolved as far as it exists.
std::expected<std::filesystem::path, std::string> resolve_in_data_folder(
    std::string_view path, const std::filesystem::path& data_dir);

}  // namespace qzt::plugins
