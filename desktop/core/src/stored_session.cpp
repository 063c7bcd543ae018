/*
 * Turns a session into JSON and back through one meta key; on reading, a store error, an absent
 * value and unreadable text all come out as no session.
 */
#include "stored_session.h"

#include "db/meta.h"
#include "db/meta_keys.h"
#include "json/json.h"
#include "log.h"

namespace qzt {

void store_session_json(const SharedDb& db, const Session& session) {
  if (!db) return;
  // The text is made before the lock is taken, so the store is held only for the write.
  const std::string text = json::write(session);
  auto store = db.lock();
  if (auto written = meta_set(*store, meta_key::kSessionJson, text); !written) {
    logger()->warn("the session was not stored for the next start: {}",
                   db_error_text(written.error()));
  }
}

std::optional<Session> load_session_json(Db& db) {
  auto stored = meta_get(db, meta_key::kSessionJson);
  if (!stored || !*stored) return std::nullopt;
  auto session = json::read<Session>(**stored);
  if (!session) return std::nullopt;
  return std::move(*session);
}

}  // namespace qzt
