// The repository's README.md, for the tests that hold it to the program
// (its path is compiled in as QZT_README).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace qzt::testing {

inline std::string readme_text() {
  std::ifstream in(QZT_README, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << QZT_README;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace qzt::testing
