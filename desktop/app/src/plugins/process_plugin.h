// The process plug-in:
//   plugin:process|exit     {code}  ends the program with the code (0 when none)
//   plugin:process|restart  {}      ends the event loop; `run` then starts the
//                                   program's file again with the same arguments
// Both close every window, then answer null.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "command.h"

namespace qzt::plugins {

// Replaces the process with `program` run with `arguments` (argv[0] first),
// every descriptor but the standard three closed; returns only when that
// fails, with the reason.
std::string exec_program(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments);

void process_exit(HandlerCall call, std::optional<std::int32_t> code);
void process_restart(HandlerCall call);

}  // namespace qzt::plugins
