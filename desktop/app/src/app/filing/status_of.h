// The filing status as the interface shows it, built afresh at each call.
#pragma once

#include "filing/status.h"

namespace qzt {

class App;

// The settings in force, the resolved and the default root, the active
// business's name (none signed out or before a business is picked), the
// twelve category folders for this month's UTC date and the recent saves.
// Creates nothing, never fails. Each part takes its own short lock, so the
// record is no single snapshot; never call it holding the store's lock.
FilingStatus filing_status_of(App& app);

}  // namespace qzt
