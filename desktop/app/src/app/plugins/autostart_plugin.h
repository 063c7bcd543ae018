// Start with the system, as an XDG autostart entry:
//   plugin:autostart|enable      writes "<app id>.desktop" in the autostart folder
//   plugin:autostart|disable     removes it (already gone is fine)
//   plugin:autostart|is_enabled  whether it is there
// The entry starts the program's own file with no extra arguments.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/command.h"

namespace qzt::plugins {

// The autostart folder: $XDG_CONFIG_HOME/autostart, else ~/.config/autostart;
// none when neither names an absolute folder.
std::optional<std::filesystem::path> xdg_autostart_dir();

// The program path as one argument of an Exec= line: in double quotes with
// `"`, `` ` ``, `$` and `\` escaped, "%" doubled, then the string escapes of
// the Desktop Entry rules (a backslash doubled, line breaks as \n). None for
// a path with other control characters or bytes that are not UTF-8.
std::optional<std::string> desktop_exec_argument(const std::filesystem::path& program);

// The entry's whole text.
std::expected<std::string, std::string> autostart_entry(const std::filesystem::path& program);

std::expected<void, std::string> enable_autostart(const std::filesystem::path& dir,
                                                  const std::filesystem::path& program);
std::expected<void, std::string> disable_autostart(const std::filesystem::path& dir);
bool autostart_enabled(const std::filesystem::path& dir);

Answer autostart_enable(Job& job);
Answer autostart_disable(Job& job);
Answer autostart_is_enabled(Job& job);

}  // namespace qzt::plugins
