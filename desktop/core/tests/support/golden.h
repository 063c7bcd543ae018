// Test helper: compares a document with its golden files beside the test,
// <name>.hex (the bytes, 16 a line) and <name>.txt (the decoded transcript),
// plus <name>-<k>.pbm for each raster. Set QZT_UPDATE_GOLDEN=1 to rewrite them
// from the current output instead (then review the change before committing).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

namespace qzt::test {

// The bytes as lower-case hex, 16 a line, separated by spaces.
inline std::string hex_lines(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
    out += (i % 16 == 15 || i + 1 == bytes.size()) ? '\n' : ' ';
  }
  return out;
}

inline bool update_golden() {
  const char* flag = std::getenv("QZT_UPDATE_GOLDEN");
  return flag != nullptr && std::string_view(flag) == "1";
}

// Expects the file to hold exactly `content`; rewrites it when asked.
inline void expect_golden_file(const std::filesystem::path& path, std::string_view content) {
  if (update_golden()) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path << " is missing; run the test with QZT_UPDATE_GOLDEN=1 to write it";
  const std::string stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(stored, content) << "differs from " << path
                             << " (QZT_UPDATE_GOLDEN=1 rewrites it after review)";
}

}  // namespace qzt::test
