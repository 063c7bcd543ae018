// The program's own answers on its command line: `--help` and `--version`
// print their text and end the program, as desktop programs do; every other
// argument is left to start-up, which keeps them for a restart. Arguments
// after "--" are never read as these.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qzt {

// The text to print for the first `--help` or `--version` among the
// arguments (argv[0] first); none: start the program.
std::optional<std::string> command_line_answer(const std::vector<std::string>& arguments);

}  // namespace qzt
