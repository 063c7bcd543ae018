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

#include "app/command.h"

namespace qzt::plugins {

// Replaces the process with `program` run with `arguments` (argv[0] first),
// every descriptor but the standard three closed; returns only when that
// fails, with the reason.
std::string exec_program(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments);

// Waits, on a thread of its own, for the children that an earlier image of
// this process left when it started the program again in its place (the web
// processes, which end when their connections close), so they leave no
// zombie entries behind. Call it at start-up, before any child is started.
void reap_earlier_children();

void process_exit(HandlerCall call, std::optional<std::int32_t> code);
void process_restart(HandlerCall call);

}  // namespace qzt::plugins
