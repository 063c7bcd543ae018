// Set-up shared by the power-cut tests that talk to the fake cloud: libcurl
// initialised before any thread, and no proxy in the way.
#include "support/http_environment.h"

namespace {

const auto* const kEnvironment =
    testing::AddGlobalTestEnvironment(new qzt::testing::HttpEnvironment);

}  // namespace
