// A private home and configuration folder for the dispatcher tests: a charge
// or a print files its pages under them, never in the real Documents folder.
#include "support/private_home.h"

namespace {

const auto* const kEnvironment =
    testing::AddGlobalTestEnvironment(new qzt::testing::PrivateHomeEnvironment);

}  // namespace
