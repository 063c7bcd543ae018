// Set-up shared by the sync tests: libcurl initialised before any thread,
// and no proxy between the client and the fake server on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>

#include "api/client.h"

namespace {

class SyncEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy"}) {
      unsetenv(name);
    }
    qzt::api::init_http();
  }
};

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new SyncEnvironment);

}  // namespace
