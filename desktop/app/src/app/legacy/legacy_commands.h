// The commands of the previous version's database: its summary, which needs
// no session, and its import into the active business's store.
#pragma once

#include "app/command.h"

namespace qzt {

inline constexpr char kNoLegacyDataText[] = "The old QZT Desktop's data isn't on this computer.";

// Null when no old database is found, else its LegacyInspect; the failure is
// the opening's text.
Answer legacy_inspect(Job& job);

// Checks, in this order: an old database is found (kNoLegacyDataText), a
// session (kSignedOutText), an active business (kNoBusinessText). Then runs
// the import with the store locked for the whole run, rename included, and
// answers the LegacyImportResult. Only a success is followed by the row's
// wakes and the event; a failed rename after the commit answers its text
// like any other failure.
Answer legacy_import(Job& job);

}  // namespace qzt
