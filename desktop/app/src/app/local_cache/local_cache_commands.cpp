/*
 * Each command runs one store operation on the active business's rows and turns its result into an
 * answer. The lock is held only inside a lambda, so errors, events and wakes are handled after its
 * release. Success answers null, and a store error becomes its text.
 */
#include "app/local_cache/local_cache_commands.h"

#include "backup/row_rules.h"
#include "local_cache/cached_answer.h"
#include "local_cache/queue_drained.h"
#include "local_cache/remap.h"
#include "timefmt.h"

namespace qzt {

Answer local_apply_mutation(Job& job, WebMutationIn event) {
  const std::string at = now_rfc3339();
  auto catalog_change = [&] {
    auto db = job.session().db.lock();
    return apply_web_mutation(*db, job.business().id, event, at);
  }();
  // Returning here first means a failed write never asks for the session event.
  if (!catalog_change) return failure(db_error_text(catalog_change.error()));
  if (*catalog_change) job.also(Step::EmitSession);
  return null_answer();
}

Answer local_cache_snapshot(Job& job, std::string path, nlohmann::json data) {
  const std::string at = now_rfc3339();
  auto outcome = [&] {
    auto db = job.session().db.lock();
    return store_cached_answer(*db, job.business().id, path, data, at);
  }();
  if (!outcome) return failure(db_error_text(outcome.error()));
  // The two flags are tested separately: a snapshot can be stored without a list having been
  // applied.
  if (outcome->stored) wake_backup(job.state());
  if (outcome->list_applied) job.also(Step::EmitSession);
  return null_answer();
}

Answer local_queue_drained(Job& job) {
  auto dropped = [&] {
    auto db = job.session().db.lock();
    return record_queue_drained(*db, job.business().id);
  }();
  if (!dropped) return failure(db_error_text(dropped.error()));
  return null_answer();
}

Answer local_remap_id(Job& job, std::string old_id, std::string new_id,
                      std::optional<nlohmann::json> entity) {
  // "other/resource" would turn a queued path into one of another resource,
  // and the backups of the store could no longer be imported.
  if (!new_id.empty() && !is_id_map_value(new_id)) return failure(kUnusableServerIdText);
  // Both id checks come before the lock, so a refused id never reaches the store. An empty new id
  // passes the first check and goes on to remap_local_id.
  if (!fits_lookup_patterns(old_id)) return failure(kOldIdTooLongText);
  auto remapped = [&] {
    auto db = job.session().db.lock();
    const std::string at = now_rfc3339();
    return remap_local_id(*db, job.business().id, old_id, new_id, entity, at);
  }();
  if (!remapped) return failure(db_error_text(remapped.error()));
  return null_answer();
}

}  // namespace qzt
