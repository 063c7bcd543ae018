// The outbox: the one queue of writes that wait for the server, in the
// `outbox` table of the user's store. A row is queued with a client reference
// that the server takes as its idempotency key, so sending it again never
// makes a duplicate. Rows are never deleted: a sent row stays as 'synced'.
//
// Statuses: 'queued' (waiting; the column default), 'synced' (accepted, with
// result_json and synced_at), 'failed' (refused for good, with the refusal in
// `error`). Every function here runs under the caller's store lock and is one
// statement, so no reader sees a row half-written.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "json/json.h"
#include "outbox/row_writes.h"  // retry_failed, with the other changes of a row

namespace qzt {

// One row still waiting, as `outbox_pending` lists it.
struct OutboxItem {
  std::string client_ref;
  std::string kind;
  std::string status;  // 'queued' or 'failed'
  int64_t attempts = 0;
  std::optional<std::string> error;
  std::string created_at;
  bool operator==(const OutboxItem&) const = default;
};

constexpr auto json_record(json::of<OutboxItem>) {
  return json::record(
      "OutboxItem", json::field("client_ref", &OutboxItem::client_ref),
      json::field("kind", &OutboxItem::kind), json::field("status", &OutboxItem::status),
      json::field("attempts", &OutboxItem::attempts), json::field("error", &OutboxItem::error),
      json::field("created_at", &OutboxItem::created_at));
}

// The most requests an outbox row counts: the push counts no further, and an
// import takes no row above it, so the count stays an integer that every
// reader of the table takes.
inline constexpr int64_t kMaxOutboxAttempts = 2147483647;

// Why enqueue() wrote nothing. The text is shown as it is.
struct EnqueueError {
  enum class Kind {
    Refused,  // "{kind} can't be queued to {path}"
    Store,    // the insert failed: SQLite's own text, without "local database: "
  };
  Kind kind = Kind::Refused;
  std::string text;
};

inline const std::string& enqueue_error_text(const EnqueueError& error) { return error.text; }

// Whether enqueue() takes the kind and path: the kind is exactly
// "cash_movement", the path begins with "/pos/shifts/" and passes
// is_queueable_path(), the one path rule of every writer and import ("."
// and ".." are refused as whole segments, "a..b" is a segment like any).
bool may_enqueue(std::string_view kind, std::string_view path);

// Queues a drawer cash movement of a till shift: the only write the interface
// may queue itself, accepted only when may_enqueue(). The row gets a new
// client reference (new_client_ref), method POST, the payload as json_text()
// and the given created_at (insert_outbox_row); answers that reference.
std::expected<std::string, EnqueueError> enqueue(Db& db, std::string_view business_id,
                                                 std::string_view kind, std::string_view path,
                                                 const nlohmann::json& payload,
                                                 std::string_view created_at);

// The business's 'queued' and 'failed' rows, the most recently queued first,
// at most 200. A column of the wrong storage class fails the whole listing.
// The id of the newest outbox row of any business, 0 when there is none: where
// a push ends (rows queued during it wait for the next run), where a pull
// counts the sales queued after its reading, and how far the queue drained.
DbResult<int64_t> newest_outbox_id(Db& db);

DbResult<std::vector<OutboxItem>> list_pending(Db& db, std::string_view business_id);

// One result row of the listing: client_ref, kind, status, attempts, error
// (text or NULL), created_at.
DbResult<OutboxItem> map_pending_row(const Statement& row);

}  // namespace qzt
