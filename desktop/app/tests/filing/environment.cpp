// The filing tests' private home and configuration folder.
#include "support/filing_environment.h"
