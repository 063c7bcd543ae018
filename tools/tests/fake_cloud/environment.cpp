// Set-up shared by the fake cloud's tests, which talk to it through the API
// client: libcurl initialised before any thread, and no proxy in the way.
#include "support/http_environment.h"

namespace {

const auto* const kEnvironment =
    testing::AddGlobalTestEnvironment(new qzt::testing::HttpEnvironment);

}  // namespace
