// The command table and the commands the dispatcher answers itself.
#pragma once

#include <string>
#include <vector>

#include "app/command.h"
#include "json/json.h"

namespace qzt {

// Every command of the interface, one row each, in one place.
const std::vector<CommandRow>& command_table();

// Registers on a newly built application every command of the table, the
// plug-ins' commands and what the step EmitSession does (the session
// room's). Start-up calls it once, before the shell dispatches a call; a
// test that builds its own App does the same.
void register_commands(App& app);

// The answer of `app_info`.
struct AppInfo {
  std::string name;
  std::string version;
  std::string platform;
};

constexpr auto json_record(json::of<AppInfo>) {
  return json::record("AppInfo", json::field("name", &AppInfo::name),
                      json::field("version", &AppInfo::version),
                      json::field("platform", &AppInfo::platform));
}

AppInfo app_info_value();

// The application's own command, answered on the main thread.
Answer app_info(App& app);

}  // namespace qzt
