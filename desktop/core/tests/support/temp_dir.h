// Test helpers: a private temporary folder and whole-file reads and writes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qzt::test {

// A fresh folder under the system temp folder, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzt-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::vector<unsigned char> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path,
                        const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The names of a folder's entries in byte order.
inline std::vector<std::string> file_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every file of a folder with its bytes, to show that nothing changed. The
// wal-index ("-shm") is left out: it is a shared-memory scratch file that
// any reader rebuilds.
inline std::vector<std::pair<std::string, std::vector<unsigned char>>> snapshot(
    const std::filesystem::path& dir) {
  std::vector<std::pair<std::string, std::vector<unsigned char>>> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with("-shm")) continue;
    files.emplace_back(name, read_bytes(entry.path()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Whether the text is `before`, 16 lower-case hex digits and `after`: a text
// that names a temporary file of its own.
inline bool with_temp_digits(std::string_view text, std::string_view before,
                             std::string_view after) {
  if (text.size() != before.size() + 16 + after.size() || !text.starts_with(before) ||
      !text.ends_with(after)) {
    return false;
  }
  return text.substr(before.size(), 16).find_first_not_of("0123456789abcdef") ==
         std::string_view::npos;
}

}  // namespace qzt::test
