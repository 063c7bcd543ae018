// Set-up shared by the filing tests: a private home and configuration folder
// for the whole process, so that no test ever files into the real Documents
// folder. Each fixture points the Documents folder at a folder of its own
// through user-dirs.dirs.
#include "support/private_home.h"

namespace {

const auto* const kEnvironment =
    testing::AddGlobalTestEnvironment(new qzt::testing::PrivateHomeEnvironment);

}  // namespace
