// qzt-command-list FILE: writes the program's command table as the developer
// page reads it, {"commands": [{"name", "args"}], "events": [...]}: every
// command in the table's order with its argument keys in decoding order, and
// the names of the events the program sends.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/backup/live_backup.h"
#include "app/commands.h"
#include "app/filing/save_document.h"
#include "app/plugins/updater_plugin.h"
#include "app/print/print_window.h"
#include "app/tour/screenshot.h"

namespace {

constexpr char kUsage[] =
    "usage: qzt-command-list FILE\n"
    "  writes the program's command table and event names to FILE as JSON, as the\n"
    "  developer page reads them (the build runs it; FILE is replaced)\n"
    "  --help  show this and exit\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::cout << kUsage;
    return 0;
  }
  // An option is never taken for the file's name.
  if (argc != 2 || std::string_view(argv[1]).starts_with("-")) {
    std::cerr << "qzt-command-list: "
              << (argc != 2 ? "give one file" : "unknown option \"" + std::string(argv[1]) + "\"")
              << "\n"
              << kUsage;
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
