/*
 * Answers the sync commands with JSON: the result of a pass run now, or the current business's
 * stored sync history; a failure goes back as its text.
 */
#include "app/sync/sync_commands.h"

#include <string>
#include <utility>

#include "app/sync/sync_thread.h"
#include "json/json.h"
#include "sync/sync_log.h"

namespace qzt {

namespace {

constexpr int64_t kDefaultLogLimit = 200;

}  // namespace

Answer sync_now(Job& job) {
  auto pass = sync_pass(job.state());
  if (!pass) return failure(std::move(pass.error()));
  return json_answer(json::write(*pass));
}

Answer sync_log(Job& job, std::optional<int64_t> limit) {
  const int64_t n = limit.value_or(kDefaultLogLimit);
  const std::string& business_id = job.business().id;
  SyncLog log;
  {
    // Both lists are read under one lock, so nothing else using this connection can write between
    // them; it is released before the JSON is built.
    auto db = job.session().db.lock();
    auto runs = list_sync_runs(*db, business_id, n);
    if (!runs) return failure(db_error_text(runs.error()));
    auto sent = list_synced(*db, business_id, n);
    if (!sent) return failure(db_error_text(sent.error()));
    log.runs = std::move(*runs);
    log.sent = std::move(*sent);
  }
  return json_answer(json::write(log));
}

}  // namespace qzt
