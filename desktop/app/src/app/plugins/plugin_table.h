// The shell's plug-ins as the page reaches them.
//
// Names: a plug-in command is "plugin:" + the plug-in's name + "|" + the
// command, e.g. "plugin:dialog|ask". The program's own commands are lower
// snake case and never hold ":" or "|", so the two never collide.
//
// Permissions: only the window `main` may call plug-in commands, and only
// those on its list; `print`, `display` and every other window get a
// refusal, and so does a name that is not on the list. Arguments are decoded
// by their camelCase keys and their errors answered like those of the
// program's commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/command.h"
#include "app/command_set.h"
#include "app/platform/shell.h"

namespace qzt::plugins {

inline constexpr std::string_view kPluginPrefix = "plugin:";

bool is_plugin_command(std::string_view name);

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

// The plug-in commands the page in a window may call.
const std::vector<std::string_view>& window_permissions(std::string_view window);

// "plugin:fs|read_file isn't allowed in the window 'print'."
std::string not_allowed_text(std::string_view command, std::string_view window);

// The shell's invoke handler for plug-in commands: refuses what the window
// may not call, else hands the call to the command. False for a permitted
// name that no plug-in registered.
bool invoke_plugin(App& app, const platform::Call& call, platform::Reply& reply);

}  // namespace qzt::plugins
