// The BackupInfo of one copy of the signed-in session.
#pragma once

#include "app/state.h"
#include "backup/info.h"

namespace qzt {

// The program's version, now_rfc3339(), and from `session` the user's id
// and e-mail and the active business's id, name and base currency. A backup
// takes everything from the one copy it reads its rows from, so that a
// change of user meanwhile never heads one user's rows with another's name.
BackupInfo backup_info(const CurrentSession& session);

}  // namespace qzt
