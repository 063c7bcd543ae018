// The includes of the app's and the core's sources run one way between
// folders: no chain of includes leads out of a folder and back into it, so
// the host (app.h, command.h, state.h, ...) stays below the handlers that
// use it, and one subsystem below another.
//
// The unit is a module: a header and the source of the same name, since a
// source's includes are its header's dependencies as much as the header's
// own. Two modules of one folder may use each other (a class and the one
// that records it); a loop that passes through two folders fails, named by
// the include lines that close it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "includes/include_graph.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;
using test::Include;
using test::includes_of;
using test::module_of;

// A loop of modules that passes through more than one folder.
struct Loop {
  std::set<std::string> folders;
  std::size_t modules = 0;
  std::vector<Include> closing;  // one chain of includes around it
};

std::string folder_of(const std::string& module) {
  const std::string folder = fs::path(module).parent_path().generic_string();
  return folder.empty() ? "." : folder;
}

// The loops between folders of the module graph: its strongly connected
// parts (Tarjan) that hold modules of two folders or more, each with a
// shortest chain of includes around it that leaves a folder.
std::vector<Loop> loops_between_folders(const std::vector<fs::path>& roots) {
  std::map<std::string, std::vector<Include>> arrows;  // by the including module
  std::set<std::string> modules;
  for (Include& inc : includes_of(roots)) {
    const std::string from = module_of(inc.file);
    const std::string to = module_of(inc.target);
    modules.insert(from);
    modules.insert(to);
    if (from != to) arrows[from].push_back(std::move(inc));
  }

  std::map<std::string, int> index, low;
  std::vector<std::string> stack;
  std::set<std::string> on_stack;
  std::vector<std::vector<std::string>> parts;
  int next = 0;
  auto connect = [&](auto& self, const std::string& v) -> void {
    index[v] = low[v] = next++;
    stack.push_back(v);
    on_stack.insert(v);
    for (const Include& inc : arrows[v]) {
      const std::string w = module_of(inc.target);
      if (!index.contains(w)) {
        self(self, w);
        low[v] = std::min(low[v], low[w]);
      } else if (on_stack.contains(w)) {
        low[v] = std::min(low[v], index[w]);
      }
    }
    if (low[v] != index[v]) return;
    std::vector<std::string> part;
    std::string w;
    do {
      w = stack.back();
      stack.pop_back();
      on_stack.erase(w);
      part.push_back(w);
    } while (w != v);
    parts.push_back(std::move(part));
  };
  for (const std::string& m : modules) {
    if (!index.contains(m)) connect(connect, m);
  }

  std::vector<Loop> loops;
  for (const auto& part : parts) {
    const std::set<std::string> in_part(part.begin(), part.end());
    Loop loop;
    for (const std::string& m : part) loop.folders.insert(folder_of(m));
    if (loop.folders.size() < 2) continue;
    loop.modules = part.size();
    // The first include of the part that leaves its folder, then the
    // shortest way back (breadth first, inside the part).
    const Include* leaving = nullptr;
    for (const std::string& m : in_part) {
      for (const Include& inc : arrows[m]) {
        const std::string to = module_of(inc.target);
        if (!leaving && in_part.contains(to) && folder_of(to) != folder_of(m)) leaving = &inc;
      }
    }
    const std::string start = module_of(leaving->target);
    const std::string goal = module_of(leaving->file);
    std::map<std::string, const Include*> came_by{{start, nullptr}};
    std::vector<std::string> frontier{start};
    while (!came_by.contains(goal)) {
      std::vector<std::string> further;
      for (const std::string& m : frontier) {
        for (const Include& inc : arrows[m]) {
          const std::string to = module_of(inc.target);
          if (in_part.contains(to) && came_by.emplace(to, &inc).second) further.push_back(to);
        }
      }
      frontier = std::move(further);
    }
    loop.closing.push_back(*leaving);
    std::vector<Include> back;
    for (std::string m = goal; came_by[m] != nullptr; m = module_of(came_by[m]->file)) {
      back.push_back(*came_by[m]);
    }
    loop.closing.insert(loop.closing.end(), back.rbegin(), back.rend());
    loops.push_back(std::move(loop));
  }
  return loops;
}

std::string describe(const Loop& loop) {
  std::ostringstream out;
  out << "an include loop of " << loop.modules << " modules in " << loop.folders.size()
      << " folders (";
  for (auto it = loop.folders.begin(); it != loop.folders.end(); ++it) {
    out << (it == loop.folders.begin() ? "" : ", ") << *it;
  }
  out << "), closed by:";
  for (const Include& inc : loop.closing) {
    out << "\n  " << inc.file << ":" << inc.line << " includes \"" << inc.target << "\"";
  }
  return out.str();
}

TEST(IncludeLoops, NoneRunsBetweenFoldersOfTheAppOrTheCore) {
  const fs::path desktop = QZT_DESKTOP_SOURCES;
  const auto loops = loops_between_folders({desktop / "app" / "src", desktop / "core" / "src"});
  for (const Loop& loop : loops) ADD_FAILURE() << describe(loop);
}

// The check itself, on small trees: each case's files (path, text) and the
// loops it must report, each as its folders and the chain that closes it.
TEST(IncludeLoops, AreFoundThroughSourcesAndOnlyBetweenFolders) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // under one root
    std::vector<std::string> loops;                          // describe() of each
  };
  const std::vector<Case> cases = {
      {"the host registers a handler that uses the host",
       {{"app/app.h", ""},
        {"app/app.cpp", "#include \"app/app.h\"\n#include \"app/table.h\"\n"},
        {"app/table.h", ""},
        {"app/table.cpp", "#include \"app/table.h\"\n#include \"app/till/sale.h\"\n"},
        {"app/till/sale.h", ""},
        {"app/till/sale.cpp",
         "// the handler\n#include \"app/till/sale.h\"\n"
         "  #  include \"app/app.h\"\n"}},
       {"an include loop of 3 modules in 2 folders (app, app/till), closed by:\n"
        "  app/table.cpp:2 includes \"app/till/sale.h\"\n"
        "  app/till/sale.cpp:3 includes \"app/app.h\"\n"
        "  app/app.cpp:2 includes \"app/table.h\""}},
      {"two modules of one folder use each other",
       {{"till/charge.h", ""},
        {"till/charge.cpp", "#include \"till/recording.h\"\n"},
        {"till/recording.h", "#include \"till/charge.h\"\n"}},
       {}},
      {"two headers of two folders include each other",
       {{"db/a.h", "#include \"json/b.h\"\n"}, {"json/b.h", "#include \"db/a.h\"\n"}},
       {"an include loop of 2 modules in 2 folders (db, json), closed by:\n"
        "  db/a.h:1 includes \"json/b.h\"\n"
        "  json/b.h:1 includes \"db/a.h\""}},
      {"handlers use the host and the host uses neither; comments, system and generated "
       "headers lead nowhere",
       {{"app/app.h", "#include <memory>\n#include \"build_config.h\"\n"},
        {"app/app.cpp", "#include \"app/app.h\"\n// #include \"app/till/sale.h\"\n"},
        {"app/till/sale.cpp", "#include \"app/app.h\"\n"},
        {"app/session/status.cpp", "#include \"app/app.h\"\n#include \"app/till/sale.h\"\n"},
        {"app/till/sale.h", ""}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir root;
    test::write_tree(root.path(), c.files);
    std::vector<std::string> found;
    for (const Loop& loop : loops_between_folders({root.path()})) found.push_back(describe(loop));
    EXPECT_EQ(found, c.loops);
  }
}

}  // namespace
}  // namespace qzt
