// A private home and configuration folder for the README tests: the walk's
// charge and print file nothing in the real Documents folder.
#include "support/private_home.h"

namespace {

const auto* const kEnvironment =
    testing::AddGlobalTestEnvironment(new qzt::testing::PrivateHomeEnvironment);

}  // namespace
