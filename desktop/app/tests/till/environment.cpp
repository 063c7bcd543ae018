// Set-up shared by the till tests: libcurl initialised before any thread,
// no proxy between the client and the fake server on 127.0.0.1, and a
// private home and configuration folder, so that a charge files its receipt
// page there and never in the real Documents folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "api/client.h"
#include "support/private_home.h"

namespace {

class TillEnvironment : public qzt::testing::PrivateHomeEnvironment {
 public:
  void SetUp() override {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy"}) {
      unsetenv(name);
    }
    PrivateHomeEnvironment::SetUp();
    qzt::api::init_http();
  }
};

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new TillEnvironment);

}  // namespace
