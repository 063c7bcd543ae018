// The shell's plug-ins as the page reaches them: their table, from which
// start-up registers their commands with the application (named as
// plugin_gate.h says; who may call them is permissions.h's). Arguments are
// decoded by their camelCase keys and their errors answered like those of
// the program's commands.
#pragma once

#include <string_view>
#include <vector>

#include "app/command.h"
#include "app/command_set.h"

namespace qzt::plugins {

struct Plugin {
  std::string_view name;
  std::vector<CommandRow> commands;  // none for the plug-ins only the native side uses
};

// The ten plug-ins in the order they are registered: logging, shell
// (opening links and folders), HTTP, updater, process, start with the
// system, global shortcut, dialogs, file system, notifications.
const std::vector<Plugin>& plugin_table();

// Registers every plug-in's commands in `commands` (the application's
// plug-in commands); start-up calls it once (register_commands).
void register_plugin_commands(CommandSet& commands);

}  // namespace qzt::plugins
