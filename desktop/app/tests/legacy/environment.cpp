// Set-up shared by the legacy command tests: a private home folder for the
// whole process, set before any thread starts, where each test puts the old
// database it needs; no profile or application-data folder; libcurl
// initialised and no proxy between the client and the fake server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/http_environment.h"

namespace {

class LegacyEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzt-legacy-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("USERPROFILE");
    ::unsetenv("APPDATA");
    qzt::testing::prepare_http_tests();
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

 private:
  std::filesystem::path home_;
};

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new LegacyEnvironment);

}  // namespace
