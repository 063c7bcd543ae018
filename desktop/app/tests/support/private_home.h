// A private home and configuration folder for a whole test program, set
// before any thread starts, so that nothing a test runs (filing, the SQL
// backup's mirror) ever reaches the real Documents folder. Each group that
// needs it registers it from its environment.cpp.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace qzt::testing {

class PrivateHomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzt-home-XXXXXX").string();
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

}  // namespace qzt::testing
