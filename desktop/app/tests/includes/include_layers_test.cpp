// The core's and the app's sources stand in the layers that the README's
// layout draws, the app's above the core's. A file includes only its own
// room and the layers below it: an include that reaches up a layer, or aside
// into another room of its own layer, fails, named by its line. A file that
// stands in no room fails too, so a new folder is placed in the layers (here
// and in the README) as it comes.
//
// A room is folders ("db/": every file under it) and modules of a library's
// root ("money": money.h and money.cpp); the files of one room may include
// each other as they need, and the loop test keeps them from going round.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "includes/include_graph.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;
using test::Include;

struct Room {
  std::string name;  // as the failures name it
  std::vector<std::string> members;
  Room(const char* folder) : name(folder), members{folder} {}  // a room of one folder
  Room(std::string room_name, std::vector<std::string> room_members)
      : name(std::move(room_name)), members(std::move(room_members)) {}
};

// A layer's rooms stand side by side: none includes another.
using Layer = std::vector<Room>;

// A library's layers from the ground up; the app's stand on the core's.
struct Library {
  std::string name;
  std::vector<Layer> layers;
};

// The core's and the app's layers, as the README's layout lists them.
const std::vector<Library>& house_layers() {
  static const std::vector<Library> libraries = {
      {"core",  // desktop/core/src
       {
           {{"the shared pieces",
             {"text/", "json/", "files", "money", "timefmt", "clock", "log", "log_file", "uuid",
              "install_id", "provisional_id", "saved_entry", "io_priority"}}},
           {"db/", "http/"},
           {"api/"},
           {"outbox/", "filing/", "update/", "stored_session"},
           {"catalog/"},
           {"till/"},
           {"local_cache/"},
           {"print/", "backup/", "legacy/"},
           {"sync/"},
       }},
      {"app",  // desktop/app/src
       {
           {"app/platform/"},
           {{"the host",
             {"app/app", "app/state", "app/runtime", "app/wake", "app/background", "app/command",
              "app/command_set", "app/dispatcher", "app/command_args", "app/print_job",
              "app/plugin_gate"}}},
           {"app/session/"},
           {"app/filing/"},
           {"app/outbox/", "app/catalog/", "app/sync/", "app/local_cache/", "app/till/",
            "app/print/", "app/backup/", "app/legacy/"},
           {"app/tour/"},
           {"app/plugins/"},
           {{"the command table", {"app/commands"}}},
           {{"start-up",
             {"app/startup", "app/command_line", "app/data_folder", "app/instance_lock",
              "app/main"}}},
       }},
  };
  return libraries;
}

struct Place {
  std::size_t library = 0;
  std::size_t layer = 0;
  const Room* room = nullptr;
  // Lower in the house: a lower library, or a lower layer of the same.
  bool below(const Place& other) const {
    return std::pair{library, layer} < std::pair{other.library, other.layer};
  }
};

std::optional<Place> place_of(const std::vector<Library>& house, const std::string& file) {
  const std::string module = test::module_of(file);
  for (std::size_t l = 0; l < house.size(); ++l) {
    for (std::size_t i = 0; i < house[l].layers.size(); ++i) {
      for (const Room& room : house[l].layers[i]) {
        for (const std::string& member : room.members) {
          const bool folder = member.ends_with('/');
          if (folder ? file.starts_with(member) : module == member) return Place{l, i, &room};
        }
      }
    }
  }
  return std::nullopt;
}

std::string where(const std::vector<Library>& house, const Place& place) {
  return place.room->name + " (the " + house[place.library].name + "'s layer " +
         std::to_string(place.layer + 1) + ")";
}

// Every file that stands in no room, and every include that reaches up or
// aside, in the words of the failure.
std::vector<std::string> out_of_layers(const std::vector<fs::path>& roots,
                                       const std::vector<Library>& house) {
  std::vector<std::string> found;
  for (const std::string& file : test::files_of(roots)) {
    if (!place_of(house, file)) found.push_back(file + " stands in no layer");
  }
  for (const Include& inc : test::includes_of(roots)) {
    const auto from = place_of(house, inc.file);
    const auto to = place_of(house, inc.target);
    if (!from || !to || from->room == to->room || to->below(*from)) continue;
    found.push_back(inc.file + ":" + std::to_string(inc.line) + " includes \"" + inc.target +
                    "\": " + where(house, *from) +
                    (from->below(*to) ? " reaches up to " : " reaches aside to ") +
                    where(house, *to));
  }
  return found;
}

TEST(IncludeLayers, TheCoreAndTheAppStandInTheReadmesLayers) {
  const fs::path desktop = QZT_DESKTOP_SOURCES;
  for (const std::string& failure : out_of_layers(
           {desktop / "app" / "src", desktop / "core" / "src"}, house_layers())) {
    ADD_FAILURE() << failure;
  }
}

// The check itself, on small trees placed in the house's layers: each case's
// files (path, text) and the failures it must report.
TEST(IncludeLayers, AnIncludeThatReachesUpOrAsideFailsNamingIt) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // under one root
    std::vector<std::string> failures;
  };
  const std::vector<Case> cases = {
      {"the host includes the plug-ins' host",
       {{"app/app.h", ""},
        {"app/app.cpp", "#include \"app/app.h\"\n\n#include \"app/plugins/plugin_host.h\"\n"},
        {"app/plugins/plugin_host.h", "#include \"app/app.h\"\n"}},
       {"app/app.cpp:3 includes \"app/plugins/plugin_host.h\": the host (the app's layer 2) "
        "reaches up to app/plugins/ (the app's layer 7)"}},
      {"the core includes the app",
       {{"db/store.cpp", "#include \"app/state.h\"\n"}, {"app/state.h", ""}},
       {"db/store.cpp:1 includes \"app/state.h\": db/ (the core's layer 2) reaches up to the "
        "host (the app's layer 2)"}},
      {"a subsystem's handlers include another's; filing's, below them, are theirs to use",
       {{"app/till/sale_commands.cpp",
         "#include \"app/print/send.h\"\n#include \"app/filing/save_document.h\"\n"},
        {"app/print/send.h", ""},
        {"app/filing/save_document.h", ""}},
       {"app/till/sale_commands.cpp:1 includes \"app/print/send.h\": app/till/ (the app's "
        "layer 5) reaches aside to app/print/ (the app's layer 5)"}},
      {"down the layers and within a room (a root module's header and source, a room of "
       "several) all is well; system and generated headers lead nowhere",
       {{"money.h", "#include <cstdint>\n#include \"text/unicode.h\"\n"},
        {"money.cpp", "#include \"money.h\"\n#include \"build_config.h\"\n"},
        {"text/unicode.h", ""},
        {"till/charge.cpp", "#include \"money.h\"\n#include \"catalog/stock.h\"\n"},
        {"catalog/stock.h", "#include \"db/store.h\"\n"},
        {"db/store.h", ""},
        {"app/command.cpp", "#include \"app/app.h\"\n#include \"till/charge.h\"\n"},
        {"app/app.h", "#include \"app/state.h\"\n"},
        {"app/state.h", ""},
        {"till/charge.h", ""}},
       {}},
      {"a file of a room the layers do not know",
       {{"app/reports/daily.cpp", "#include \"app/app.h\"\n"}, {"app/app.h", ""}},
       {"app/reports/daily.cpp stands in no layer"}},
      {"the pull reaching up to the offline edits, whose replay it has of its own",
       {{"catalog/pull.cpp", "#include \"local_cache/overrides.h\"\n"},
        {"local_cache/overrides.h", ""}},
       {"catalog/pull.cpp:1 includes \"local_cache/overrides.h\": catalog/ (the core's "
        "layer 5) reaches up to local_cache/ (the core's layer 7)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir root;
    test::write_tree(root.path(), c.files);
    EXPECT_EQ(out_of_layers({root.path()}, house_layers()), c.failures);
  }
}

}  // namespace
}  // namespace qzt
