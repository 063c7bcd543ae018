// Set-up shared by the sync tests that talk to the fake cloud: libcurl
// initialised before any thread, and no proxy in the way.
#include <gtest/gtest.h>

#include <cstdlib>

#include "api/client.h"

namespace {

class ApiEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      unsetenv(name);
    }
    qzt::api::init_http();
  }
};

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new ApiEnvironment);

}  // namespace
