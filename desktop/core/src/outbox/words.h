// The words an outbox row stores in its `status` and `kind` columns, with
// the module that writes them, and the one path a kind always goes to (a
// till sale's). Every statement that names a word is built from these
// (sql_word) or checked against them by a test; compared byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace qzt {

namespace outbox_status {

// Waiting to be sent: the column default, set by every insert and by a retry.
inline constexpr std::string_view kQueued = "queued";
// Accepted by the server (the push): result_json and synced_at are set.
inline constexpr std::string_view kSynced = "synced";
// Refused for good (the push): the refusal stands in `error`.
inline constexpr std::string_view kFailed = "failed";

}  // namespace outbox_status

namespace outbox_kind {

// A till sale (the charge, the old version's sales): POST kSalesPath. A
// synced one also gives its sale the server's receipt.
inline constexpr std::string_view kPosSale = "pos_sale";
// A drawer cash movement (the interface's queued write, the old version's).
inline constexpr std::string_view kCashMovement = "cash_movement";
// The old version's other queued writes, brought in by its import.
inline constexpr std::string_view kCustomer = "customer";
inline constexpr std::string_view kProduct = "product";
inline constexpr std::string_view kStockMove = "stock_move";

}  // namespace outbox_kind

// The API's path of the till's sales: every "pos_sale" row is queued to it,
// and a sale's return goes below it ("/pos/sales/{transaction id}/return").
inline constexpr std::string_view kSalesPath = "/pos/sales";

// The word as an SQL text literal ('queued'); the words hold no quote.
inline std::string sql_word(std::string_view word) {
  std::string quoted = "'";
  quoted += word;
  quoted += '\'';
  return quoted;
}

}  // namespace qzt
