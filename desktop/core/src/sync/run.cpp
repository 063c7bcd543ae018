#include "sync/run.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "catalog/apply_pull.h"
#include "catalog/cash_rounding.h"
#include "catalog/pull.h"
#include "db/meta.h"
#include "db/meta_keys.h"
#include "json/json.h"
#include "local_cache/queue_drained.h"
#include "log.h"
#include "outbox/outbox.h"
#include "outbox/row_writes.h"
#include "outbox/sendable.h"
#include "sync/push_rows.h"
#include "sync/remap.h"
#include "sync/sync_log.h"
#include "text/unicode.h"
#include "timefmt.h"

namespace qzt {

namespace {

bool refused_for_good(uint16_t status) {
  return std::ranges::find(kRefusedForGood, status) != std::end(kRefusedForGood);
}

nlohmann::json body_of(std::string_view payload_json) {
  auto body = json::parse_value(payload_json);
  return body ? std::move(*body) : nlohmann::json();
}

// A server's failure as the run keeps it: a text of any length from the
// server would otherwise go whole into the row, the meta key, the log and
// every session status.
std::string kept_text(const api::ApiError& error) {
  return std::string(cut_code_points(api::api_error_text(error), kRefusalTextLimit));
}

enum class Turn { Next, Stop };

// One run's push: the report's counters and what the store has seen.
class Push {
 public:
  Push(const SharedDb& db, const api::ApiClient& client, std::string_view business_id,
       PushReport& report)
      : db_(db), client_(client), business_id_(business_id), report_(report) {}

  bool changed() const { return changed_; }
  // The server could not be reached at all, or refused the session.
  bool lost_the_server() const { return lost_the_server_; }

  // Sends one row and records its outcome.
  DbResult<Turn> row(QueuedRow& row) {
    api::Method method{};
    {
      auto db = db_.lock();
      auto rewrite = plan_id_rewrite(*db, row);
      if (!rewrite) return std::unexpected(rewrite.error());
      // A row waiting for a server id is judged as it stands; otherwise the
      // rewrite may have put a server id into the path.
      const std::string& sent_path = rewrite->waiting_for ? row.path : rewrite->text.path;
      auto sendable =
          may_send(client_.base_url(), {row.method, row.client_ref, row.path, sent_path});
      if (!sendable) return unsendable(*db, row);
      method = *sendable;
      if (rewrite->waiting_for) {
        auto drained = queue_drained_through(*db, business_id_);
        if (!drained) return std::unexpected(drained.error());
        if (*drained && row.id <= **drained) {
          return set_aside(*db, row, fmt::format(kNoServerIdText, *rewrite->waiting_for));
        }
        report_.stopped = fmt::format(kWaitingForOfflineItemText, *rewrite->waiting_for);
        return Turn::Stop;
      }
      if (auto saved = save_id_rewrite(*db, row.id, row, std::move(*rewrite)); !saved) {
        return std::unexpected(saved.error());
      }
    }

    auto answer =
        api::send_request(client_, method, row.path, body_of(row.payload_json), row.client_ref);
    if (!answer && client_.abandoned()) return Turn::Stop;  // nothing learned: the row stays

    // The attempt and the outcome are one transaction: one sync of the WAL per
    // row, and a store failure leaves the row as it was before the send.
    auto db = db_.lock();
    auto tx = Transaction::write(*db);
    if (!tx) return std::unexpected(tx.error());
    if (auto counted = count_attempt(*db, row.id); !counted) {
      return std::unexpected(counted.error());
    }
    auto turn = outcome(*db, row, answer);
    if (!turn) return turn;
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    if (*turn == Turn::Next) changed_ = true;
    return turn;
  }

 private:
  // The row's state after its request, inside the caller's transaction.
  DbResult<Turn> outcome(Db& db, const QueuedRow& row,
                         const api::ApiResult<nlohmann::json>& answer) {
    if (answer) {
      if (auto marked = record_accepted(db, row, *answer, now_rfc3339()); !marked) {
        return std::unexpected(marked.error());
      }
      ++report_.pushed;
      return Turn::Next;
    }
    const api::ApiError& error = answer.error();
    if (error.kind == api::ApiError::Kind::Http && error.status == 401) {
      report_.stopped = kPushSessionEndedText;
      report_.auth_expired = true;
      lost_the_server_ = true;
      return Turn::Stop;
    }
    const std::string text = kept_text(error);
    if (error.kind == api::ApiError::Kind::Http && refused_for_good(error.status)) {
      if (auto marked = mark_failed(db, row.id, text); !marked) {
        return std::unexpected(marked.error());
      }
      ++report_.failed;
      return Turn::Next;
    }
    if (auto kept = keep_error(db, row.id, text); !kept) return std::unexpected(kept.error());
    report_.stopped = text;
    lost_the_server_ = error.kind == api::ApiError::Kind::Network;
    return Turn::Stop;
  }

  // A row that is never sent: failed with `why`, and the push goes on.
  DbResult<Turn> set_aside(Db& db, const QueuedRow& row, std::string_view why) {
    if (auto marked = mark_failed(db, row.id, why); !marked) {
      return std::unexpected(marked.error());
    }
    ++report_.failed;
    changed_ = true;
    return Turn::Next;
  }

  DbResult<Turn> unsendable(Db& db, const QueuedRow& row) {
    return set_aside(db, row, kUnsendableRowText);
  }

  const SharedDb& db_;
  const api::ApiClient& client_;
  std::string_view business_id_;
  PushReport& report_;
  bool changed_ = false;
  bool lost_the_server_ = false;
};

// The pull with its rounding refresh; fills `pulled`, the 401 and, unless
// the push's stop already is the report's error, `error`.
void pull(const SharedDb& db, const api::ApiClient& client, std::string_view business_id,
          SyncReport& report) {
  auto failed = [&](std::string text) {
    if (!report.error) report.error = std::move(text);
  };
  auto catalog = pull_catalog(client);
  if (client.abandoned()) return;
  if (!catalog) {
    const api::ApiError& error = catalog.error();
    if (error.kind == api::ApiError::Kind::Http && error.status == 401) {
      report.push.auth_expired = true;
      failed(kPullSessionEndedText);
    } else {
      failed(kept_text(error));
    }
    return;
  }
  // The rows are made before the store is taken, and the mirror is read in
  // steps: a sale waits for one step or the writes, never the whole pull.
  auto rows = prepare_pull(business_id, std::move(*catalog));
  if (!rows) {
    failed(db_error_text(rows.error()));
  } else if (auto applied = apply_pull(db, *rows, report.at); !applied) {
    failed(db_error_text(applied.error()));
  } else {
    report.pulled = true;
  }
  refresh_cash_rounding(db, client);
}

// The closing writes, each on its own: a failure of one leaves the others,
// and is logged.
void close_run(const SharedDb& db, std::string_view business_id, const SyncReport& report) {
  auto locked = db.lock();
  auto logged = [](const char* what, const DbResult<>& written) {
    if (!written) logger()->warn("sync: {} not recorded: {}", what, db_error_text(written.error()));
  };
  logged("last_sync_at", meta_set(*locked, meta_key::kLastSyncAt, report.at));
  logged("last_sync_error", meta_set(*locked, meta_key::kLastSyncError, report.error));
  logged("the sync log entry", record_sync_run(*locked, business_id, report));
}

}  // namespace

SyncRunResult run_sync(const SharedDb& db, const api::ApiClient& client,
                       std::string_view business_id) {
  SyncRunResult result;
  SyncReport& report = result.report;
  report.at = now_rfc3339();

  Push push(db, client, business_id, report.push);
  int64_t last_id = 0;
  std::optional<DbError> store_failure;
  auto end_id = [&] {
    auto locked = db.lock();
    return newest_outbox_id(*locked);
  }();
  if (!end_id) store_failure = std::move(end_id.error());
  while (!store_failure && !client.abandoned()) {
    auto next = [&] {
      auto locked = db.lock();
      return next_queued_row(*locked, business_id, last_id);
    }();
    if (!next) {
      store_failure = std::move(next.error());
      break;
    }
    if (!*next || (*next)->id > *end_id) break;
    QueuedRow row = std::move(**next);
    last_id = row.id;
    auto turn = push.row(row);
    if (!turn) {
      store_failure = std::move(turn.error());
      break;
    }
    if (*turn == Turn::Stop) break;
  }

  if (store_failure) {
    // Nothing of the run is recorded but this line: rows marked before the
    // failure keep their states.
    const std::string text = db_error_text(*store_failure);
    logger()->warn("sync: {}", text);
    SyncRunResult cut;
    cut.report.at = std::move(report.at);
    cut.report.error = text;
    cut.changed_before_store_failure = push.changed();
    return cut;
  }

  report.error = report.push.stopped;
  // A row that waits, or a server that fails one write, does not keep the
  // catalog stale; a server out of reach or a session ended does.
  if (!push.lost_the_server() && !client.abandoned()) pull(db, client, business_id, report);
  if (client.abandoned()) {
    result.abandoned = true;
    return result;
  }
  close_run(db, business_id, report);
  return result;
}

void record_sync_end(const SharedDb& db, std::string_view business_id, const SyncReport& report) {
  close_run(db, business_id, report);
}

}  // namespace qzt
