// Set-up for test programs that file documents: a private home and
// configuration folder for the whole process, set before any thread starts,
// so that no test ever files into the real Documents folder. Each fixture
// points the Documents folder at a folder of its own through user-dirs.dirs
// (support/filing_fixture.h). Include this in one source file of the program.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qzt::testing {

class FilingEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzt-filing-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    std::filesystem::create_directories(base_ / "home");
    std::filesystem::create_directories(base_ / "config");
    ::setenv("HOME", (base_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base_ / "config").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }

 private:
  std::filesystem::path base_;
};

inline const auto* const kFilingEnvironment =
    ::testing::AddGlobalTestEnvironment(new FilingEnvironment);

}  // namespace qzt::testing
