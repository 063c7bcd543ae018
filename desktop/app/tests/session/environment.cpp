// Set-up shared by the session tests: libcurl initialised before any thread,
// no proxy between the client and the fake server on 127.0.0.1, and a
// private home and configuration folder, so that the SQL backup thread of a
// restored session never mirrors into the real Documents folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "api/client.h"

namespace {

class SessionEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy"}) {
      unsetenv(name);
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "qzt-session-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    std::filesystem::create_directories(base_ / "home");
    std::filesystem::create_directories(base_ / "config");
    ::setenv("HOME", (base_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base_ / "config").c_str(), 1);
    qzt::api::init_http();
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }

 private:
  std::filesystem::path base_;
};

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new SessionEnvironment);

}  // namespace
