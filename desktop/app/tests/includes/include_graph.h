// The quoted includes of the app's and the core's sources, as the include
// tests read them: every .h and .cpp under the given roots, and each include
// line that names a file under one of them (every include is named from its
// library's root; one that names no file there is a system or generated
// header). The unit the tests reason in is a module, a header with the
// source of the same name.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qzt::test {

// One include line: `file` (relative to its library's root) includes `target`.
struct Include {
  std::string file;
  int line = 0;
  std::string target;
};

// Every quoted include of the files under the roots that names one of them,
// by file and line.
std::vector<Include> includes_of(const std::vector<std::filesystem::path>& roots);

// The files themselves, relative to their roots.
std::vector<std::string> files_of(const std::vector<std::filesystem::path>& roots);

// "db/store" for "db/store.h" and "db/store.cpp".
std::string module_of(const std::string& file);

// Writes a small tree of (path, text) files under `root`, for the tests'
// cases.
void write_tree(const std::filesystem::path& root,
                const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace qzt::test
