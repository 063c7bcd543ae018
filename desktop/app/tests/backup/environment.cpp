// Set-up shared by the backup tests: a private home and configuration folder
// for the whole process, so that the live backup's mirror copy lands only in
// each fixture's own Documents folder.
#include "support/private_home.h"

namespace {

const auto* const kEnvironment =
    testing::AddGlobalTestEnvironment(new qzt::testing::PrivateHomeEnvironment);

}  // namespace
