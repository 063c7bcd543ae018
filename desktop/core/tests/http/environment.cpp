// Set-up shared by the HTTP tests: libcurl initialised before any thread,
// and no proxy between the client and the fake server on 127.0.0.1.
#include "support/http_environment.h"

namespace {

const auto* const kEnvironment =
    testing::AddGlobalTestEnvironment(new qzt::testing::HttpEnvironment);

}  // namespace
