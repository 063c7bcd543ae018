// The BackupInfo of the moment, from the signed-in session.
#pragma once

#include "app/state.h"
#include "backup/info.h"

namespace qzt {

// The program's version, now_rfc3339(), and from one copy of the current
// session the user's id and e-mail and the active business's id, name and
// base currency. Signed out, only the version and the time. Never fails.
BackupInfo backup_info(AppState& state);

}  // namespace qzt
