/*
 * Each command makes one outbox call for the active business inside a lambda that holds the store
 * lock, then builds its answer once the lock is released. Errors become failure text, results
 * JSON.
 */
#include "app/outbox/outbox_commands.h"

#include "outbox/outbox.h"
#include "timefmt.h"

namespace qzt {

Answer outbox_pending(Job& job) {
  auto items = [&] {
    auto db = job.session().db.lock();
    return list_pending(*db, job.business().id);
  }();
  if (!items) return failure(db_error_text(items.error()));
  return json_answer(json::write(*items));
}

Answer outbox_retry(Job& job, std::string client_ref) {
  auto retried = [&] {
    auto db = job.session().db.lock();
    return retry_failed(*db, job.business().id, client_ref);
  }();
  if (!retried) return failure(db_error_text(retried.error()));
  // The test above asks whether the store call worked; the inner bool says whether a row was
  // changed.
  return json_answer(*retried ? "true" : "false");
}

Answer outbox_enqueue(Job& job, std::string kind, std::string path, nlohmann::json payload) {
  auto queued = [&] {
    auto db = job.session().db.lock();
    // Stamped under the lock, so created_at follows the sending order.
    const std::string created_at = now_rfc3339();
    return enqueue(*db, job.business().id, kind, path, payload, created_at);
  }();
  // Queuing has its own error type, so its text doesn't come from db_error_text.
  if (!queued) return failure(enqueue_error_text(queued.error()));
  return json_answer(json::write(*queued));
}

}  // namespace qzt
