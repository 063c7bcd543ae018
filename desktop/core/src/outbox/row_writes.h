// Every statement that writes the `outbox` table: the one insert that queues
// a row (the interface's queued writes, the till's charge, the old version's
// import), the changes of a row's state (an attempt, synced, failed, the last
// error, a retry) and the rewrite of its path and payload after an id remap.
// Each is one statement under the caller's store lock and runs inside the
// caller's transaction when it has one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace qzt {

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

// Queues the row. True when it was inserted; false only with Keep, when a
// row with its client reference is there.
DbResult<bool> insert_outbox_row(Db& db, const NewOutboxRow& row,
                                 IfQueuedBefore if_there = IfQueuedBefore::Fail);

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
