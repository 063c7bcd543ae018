/*
 * Scans the arguments from left to right and returns at the first match, so `--version --help`
 * prints the version alone.
 */
#include "app/command_line.h"

#include <fmt/format.h>

#include "build_config.h"

namespace qzt {

std::optional<std::string> command_line_answer(const std::vector<std::string>& arguments) {
  // Index 0 is the program itself; an empty vector also skips the loop.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (arg == "--") break;
    if (arg == "--version") return fmt::format("{} {}\n", build::kProductName, build::kVersion);
    if (arg == "--help") {
      // The placeholders are numbered because {1} appears three times and {3} comes before {2}, so
      // the order of the values below must stay in step with these numbers.
      return fmt::format(
          "usage: qzt-desktop [--help | --version]\n"
          "Opens the window \"{0}\", the point-of-sale program; it ends when its last\n"
          "window closes.\n"
          "  --help     show this and exit\n"
          "  --version  show the version ({3}) and exit\n"
          "Other arguments are not read; they are kept for a restart.\n"
          "Data folder: $XDG_DATA_HOME/{1}\n"
          "  (else ~/.local/share/{1})\n"
          "Secrets: the desktop's keyring (Secret Service), service {1}\n"
          "A sign-in without a server address reaches the signed-in session's, else the\n"
          "last sign-in's (config.json), else {2}\n",
          build::kProductName, build::kAppIdentifier, build::kDefaultApiBase, build::kVersion);
    }
  }
  return std::nullopt;
}

}  // namespace qzt
