// This program's private home and configuration folder: a charge files its
// receipt page under them, never in the real Documents folder.
#include "support/filing_environment.h"
