// qzt-command-list FILE: writes the program's command table as the developer
// page reads it, {"commands": [{"name", "args"}], "events": [...]}: every
// command in the table's order with its argument keys in decoding order, and
// the names of the events the program sends.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "app/backup/live_backup.h"
#include "app/commands.h"
#include "app/filing/save_document.h"
#include "app/plugins/updater_plugin.h"
#include "app/print/print_window.h"
#include "app/tour/screenshot.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: qzt-command-list FILE\n";
    return 2;
  }
  nlohmann::json commands = nlohmann::json::array();
  for (const auto& row : qzt::command_table()) {
    commands.push_back({{"name", row.name}, {"args", row.args}});
  }
  const nlohmann::json events = {"session",
                                 qzt::kSqlBackupEvent,
                                 qzt::kFileSavedEvent,
                                 qzt::kPrintJobEvent,
                                 qzt::kGlobalShortcutEvent,
                                 qzt::kScreenshotTourEvent,
                                 qzt::plugins::kUpdateProgressEvent};
  std::ofstream out(argv[1], std::ios::trunc);
  out << nlohmann::json{{"commands", commands}, {"events", events}}.dump(1) << '\n';
  return out ? 0 : 1;
}
