// The outbox statements of the push loop: the next queued row of a business,
// and each row state the loop sets. Every function runs under the caller's
// store lock; the loop puts a row's attempt and its outcome into one
// transaction of its own.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace qzt {

// One queued outbox row as the push loop sends it.
struct QueuedRow {
  int64_t id = 0;            // fixes the sending order
  std::string client_ref;    // sent as "Idempotency-Key"
  std::string kind;          // "pos_sale" rows also update their sale when synced
  std::string method;        // HTTP method, as stored
  std::string path;          // under the API base; may hold provisional ids
  std::string payload_json;  // the body; may hold provisional ids
  bool operator==(const QueuedRow&) const = default;
};

// The business's queued row with the smallest id above `after`, or none.
DbResult<std::optional<QueuedRow>> next_queued_row(Db& db, std::string_view business_id,
                                                   int64_t after);

// One more request sent for the row, whatever its outcome; the count stops
// at kMaxOutboxAttempts.
DbResult<> count_attempt(Db& db, int64_t id);

// The row (by client reference) becomes 'synced' with
// the answer as its result_json, `synced_at` = `time` and no error; for a
// "pos_sale" row the sale with the same reference also takes the answer's
// "receipt_number" and "transaction_id" (when they are texts, else NULL) and
// its "fiscal" block as JSON text (NULL when missing or null). Two statements:
// run it inside a transaction so that both or neither stand.
DbResult<> mark_synced(Db& db, const QueuedRow& row, const nlohmann::json& answer,
                       std::string_view time);

// The row is refused for good: 'failed' with the error text.
DbResult<> mark_failed(Db& db, int64_t id, std::string_view error);

// The row stays 'queued' and keeps the text of its last failure.
DbResult<> keep_error(Db& db, int64_t id, std::string_view error);

}  // namespace qzt
