// The push loop's reads and its synced row: the next queued row of a
// business, and the row's and its sale's state after the server accepted it.
// The row's other states are set through outbox/row_writes.h. Every function
// runs under the caller's store lock; the loop puts a row's attempt and its
// outcome into one transaction of its own.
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

// What the server's acceptance of the row changes: the row (by client
// reference) becomes 'synced' with the answer as its result_json,
// `synced_at` = `time` and no error (the outbox's mark_row_synced); for a
// "pos_sale" row the sale with the same reference also takes the answer's
// "receipt_number" and "transaction_id" (when they are texts, else NULL) and
// its "fiscal" block as JSON text (NULL when missing or null) through
// record_server_receipt(). Two statements: run it inside a transaction so
// that both or neither stand.
DbResult<> record_accepted(Db& db, const QueuedRow& row, const nlohmann::json& answer,
                           std::string_view time);

}  // namespace qzt
