/*
 * Lists the sources under the given roots and picks out their quoted includes line by line with a
 * regular expression. It reads text and does not preprocess, so an include in a disabled #if block
 * counts too. The sorted map from sources_under gives both listings their order by file name.
 */
#include "includes/include_graph.h"

#include <fstream>
#include <map>
#include <regex>

namespace qzt::test {

namespace fs = std::filesystem;

namespace {

std::map<std::string, fs::path> sources_under(const std::vector<fs::path>& roots) {
  std::map<std::string, fs::path> files;
  for (const fs::path& root : roots) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const fs::path& p = entry.path();
      if (entry.is_regular_file() && (p.extension() == ".h" || p.extension() == ".cpp")) {
        // Names are relative to the root, as includes spell them. If two roots hold the same name,
        // emplace keeps the first.
        files.emplace(fs::relative(p, root).generic_string(), p);
      }
    }
  }
  return files;
}

}  // namespace

std::vector<Include> includes_of(const std::vector<fs::path>& roots) {
  const std::map<std::string, fs::path> files = sources_under(roots);
  const std::regex quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<Include> out;
  for (const auto& [name, path] : files) {
    std::ifstream in(path);
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
      std::smatch m;
      // The target must match a listed name exactly as spelled.
      if (std::regex_search(text, m, quoted) && files.contains(m[1].str())) {
        out.push_back({name, line, m[1].str()});
      }
    }
  }
  return out;
}

std::vector<std::string> files_of(const std::vector<fs::path>& roots) {
  std::vector<std::string> out;
  for (const auto& [name, path] : sources_under(roots)) out.push_back(name);
  return out;
}

std::string module_of(const std::string& file) {
  return fs::path(file).replace_extension().generic_string();
}

void write_tree(const fs::path& root,
                const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [name, text] : files) {
    fs::create_directories((root / name).parent_path());
    // The temporary stream closes at the end of the statement, so the text is written before the
    // next file.
    std::ofstream(root / name) << text;
  }
}

}  // namespace qzt::test
