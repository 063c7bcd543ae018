// Every statement that writes the `outbox` table: the one insert that queues
// a row (the interface's queued writes, the till's charge, the old version's
// import), the backup import's insert, the changes of a row's state (an
// attempt, synced, failed, the last error, a retry) and the rewrite of its
// path and payload after an id remap. Each is one statement under the
// caller's store lock and runs inside the caller's transaction when it has
// one. The table's columns are listed once here (kOutboxColumns): the
// inserts are made from it, and every reader of the outbox picks its
// columns from it (column_as, db/columns.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "db/columns.h"
#include "db/sqlite.h"
#include "outbox/words.h"

namespace qzt {

inline constexpr std::string_view kOutboxTable = "outbox";

// One row of `outbox`, column by column as stored.
struct OutboxRow {
  int64_t id = 0;  // numbered by SQLite in the order rows are queued
  std::string client_ref;
  std::string business_id;
  std::string kind;    // outbox_kind
  std::string method;  // HTTP method
  std::string path;    // under the API base
  std::string payload_json;
  std::string status{outbox_status::kQueued};
  int64_t attempts = 0;
  std::optional<std::string> error;
  std::optional<std::string> result_json;  // the server's answer once synced
  std::string created_at;
  std::optional<std::string> synced_at;
  bool operator==(const OutboxRow&) const = default;
};

// In the order of the schema (and of the SQL backup's rows).
inline constexpr auto kOutboxColumns =
    std::make_tuple(numbered_column("id", "INTEGER PRIMARY KEY AUTOINCREMENT", &OutboxRow::id),
                    column("client_ref", "TEXT NOT NULL UNIQUE", &OutboxRow::client_ref),
                    column("business_id", "TEXT NOT NULL", &OutboxRow::business_id),
                    column("kind", "TEXT NOT NULL", &OutboxRow::kind),
                    column("method", "TEXT NOT NULL", &OutboxRow::method),
                    column("path", "TEXT NOT NULL", &OutboxRow::path),
                    column("payload_json", "TEXT NOT NULL", &OutboxRow::payload_json),
                    column("status", "TEXT NOT NULL DEFAULT 'queued'", &OutboxRow::status),
                    column("attempts", "INTEGER NOT NULL DEFAULT 0", &OutboxRow::attempts),
                    column("error", "TEXT", &OutboxRow::error),
                    column("result_json", "TEXT", &OutboxRow::result_json),
                    column("created_at", "TEXT NOT NULL", &OutboxRow::created_at),
                    column("synced_at", "TEXT", &OutboxRow::synced_at));

// A new queued row: method POST, status 'queued', attempts 0, no error, no
// result, no synced_at.
struct NewOutboxRow {
  std::string_view client_ref;
  std::string_view business_id;
  std::string_view kind;          // outbox_kind
  std::string_view path;          // under the API base
  std::string_view payload_json;  // json_text() of the body
  std::string_view created_at;
};

// What the insert does when the outbox holds the client reference already.
enum class IfQueuedBefore {
  Fail,  // the insert fails with SQLite's unique-key error
  Keep,  // nothing is written: the row there stays exactly as it is
};

// The stored row that queuing `row` writes: its values, method POST, the
// rest as OutboxRow starts them (queued, no attempt, no error, no result).
OutboxRow new_outbox_row(const NewOutboxRow& row);

// Queues the row (new_outbox_row), or the row new_outbox_row() made, whose
// values a caller answers with. True when it was inserted; false only with
// Keep, when a row with its client reference is there.
DbResult<bool> insert_outbox_row(Db& db, const NewOutboxRow& row,
                                 IfQueuedBefore if_there = IfQueuedBefore::Fail);
DbResult<bool> insert_outbox_row(Db& db, const OutboxRow& row,
                                 IfQueuedBefore if_there = IfQueuedBefore::Fail);

// The insert of the named columns, in the order their values are bound,
// replacing a row of the same client reference when `replace` is set: for
// an import that names its columns. None when a name is not a column an
// insert writes (the id is numbered by the store).
std::optional<std::string> outbox_insert_sql(std::span<const std::string_view> names, bool replace);

// One more request sent for the row, whatever its outcome; the count stops
// at kMaxOutboxAttempts.
DbResult<> count_attempt(Db& db, int64_t id);

// The row with that reference is 'synced': the server's answer as its
// result_json, `synced_at` = `time`, no error.
DbResult<> mark_row_synced(Db& db, std::string_view client_ref, std::string_view result_json,
                           std::string_view time);

// The row is refused for good: 'failed' with the error text.
DbResult<> mark_failed(Db& db, int64_t id, std::string_view error);

// The row stays 'queued' and keeps the text of its last failure.
DbResult<> keep_error(Db& db, int64_t id, std::string_view error);

// Puts the business's 'failed' row with that reference back to 'queued' and
// clears its error; `attempts` and its place in the sending order stay. True
// when a row changed. Its own transaction: not within the caller's.
DbResult<bool> retry_failed(Db& db, std::string_view business_id, std::string_view client_ref);

// A row's path and payload with one id replaced by another: in the path
// where it stands as a whole token (replace_whole_token), in the payload
// where it is a whole JSON string (replace_json_string).
struct RowText {
  std::string path;
  std::string payload_json;
  bool operator==(const RowText&) const = default;
};
RowText with_id_replaced(std::string_view path, std::string_view payload_json,
                         std::string_view old_id, std::string_view new_id);

// The row, of any status, takes the path and payload that an id remap
// rewrote.
DbResult<> rewrite_row(Db& db, int64_t id, const RowText& text);

}  // namespace qzt
