// The shell plug-in: "plugin:shell|open" hands an https, http, mailto or tel
// address, or a folder in the data folder, to the desktop's default handler.
// Files, other schemes and relative paths are refused.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/command.h"

namespace qzt::plugins {

// The URI handed on for `target` (a folder becomes a file: URI), or why it
// is refused.
std::expected<std::string, std::string> openable_uri(std::string_view target,
                                                     const std::filesystem::path& data_dir);

Answer shell_open(Job& job, std::string path);

}  // namespace qzt::plugins
