// The session kept in the user's store (meta key "session_json"), from which
// the next start restores the signed-in session without a server call.
#pragma once

#include <optional>

#include "api/account.h"
#include "db/sqlite.h"

namespace qzt {

// Writes the Session as compact JSON into "session_json" under the store's
// lock. Never fails: a failed write is logged as a warning (the next start
// then restores the session stored before, or none).
void store_session_json(const SharedDb& db, const Session& session);

// The stored Session; none when the key is absent or NULL, the read fails,
// or the text is not a valid Session. Runs under the caller's store lock.
std::optional<Session> load_session_json(Db& db);

}  // namespace qzt
