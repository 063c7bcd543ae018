/*
 * Both commands look for the old database on each call and turn what the library returns into an
 * answer: a value becomes JSON, an error becomes the failure text.
 */
#include "app/legacy/legacy_commands.h"

#include "legacy/import.h"
#include "legacy/inspect.h"
#include "legacy/locate.h"
#include "timefmt.h"

namespace qzt {

Answer legacy_inspect(Job&) {
  auto path = find_legacy_db();
  if (!path) return null_answer();
  auto summary = inspect_legacy(*path);
  if (!summary) return failure(std::move(summary.error()));
  return json_answer(json::write(*summary));
}

Answer legacy_import(Job& job) {
  auto path = find_legacy_db();
  if (!path) return failure(kNoLegacyDataText);
  auto session = take_session(job.state(), Needs::Business);
  if (!session) return failure(std::move(session.error()));
  // The guard lives inside the lambda, so the lock is released before the answer is written.
  auto imported = [&] {
    auto db = session->db.lock();
    return import_legacy(*path, *db, session->business->id, now_rfc3339(), true);
  }();
  if (!imported) return failure(std::move(imported.error()));
  return json_answer(json::write(*imported));
}

}  // namespace qzt
