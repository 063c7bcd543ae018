// Set-up shared by the sync tests: libcurl initialised before any thread,
// and no proxy between the client and the fake server on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/http_environment.h"

namespace {

class SyncEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    qzt::testing::prepare_http_tests();
  }
};

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new SyncEnvironment);

}  // namespace
