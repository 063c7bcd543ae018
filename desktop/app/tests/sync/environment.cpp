// Set-up shared by the sync tests: libcurl initialised before any thread,
// no proxy between the client and the fake server on 127.0.0.1, and a
// private home and configuration folder, so that a synced charge files its
// receipt page there and never in the real Documents folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/http_environment.h"
#include "support/private_home.h"

namespace {

class SyncEnvironment : public qzt::testing::PrivateHomeEnvironment {
 public:
  void SetUp() override {
    PrivateHomeEnvironment::SetUp();
    qzt::testing::prepare_http_tests();
  }
};

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new SyncEnvironment);

}  // namespace
