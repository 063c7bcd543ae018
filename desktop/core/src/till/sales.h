// Reading stored sales back: one sale by its client reference, or the recent
// sales of a business. Both read the `sales` row joined with the sale's
// outbox row and map it with map_sale_row (sale_of_row), so every reader of a
// sale (the till's commands, returns, printing) and the charge's answer see
// the same record. Nothing here writes.
//
// How a row becomes a Sale:
//   status          the outbox row's status; "synced" when the sale has no
//                   outbox row (error then absent)
//   change_minor    absent without tendered_minor; else tendered_minor less
//                   what the cash covered: for a split sale whose queued
//                   payload has a well-formed leg (an object with a string
//                   money_location_id and an integer amount_minor) into the
//                   sale's own account, the first such leg; otherwise
//                   total_minor + rounding_minor. Worked out in 128 bits;
//                   absent when the change does not fit 64 bits (only rows
//                   that came from an imported file can get there)
//   lines           the stored SaleLine list; empty when it cannot be read
//   fiscal          the stored JSON value, whatever its keys; absent when the
//                   column is NULL or not JSON
// Every other field is its column. A required column that is NULL or of
// another storage class, or text that is not UTF-8, fails the row (and a
// list that holds it); the payload, read only for the change, never does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "till/records.h"
#include "till/sale_rows.h"

namespace qzt {

inline constexpr int64_t kRecentSalesDefault = 200;
inline constexpr int64_t kRecentSalesMax = 2000;

// The business's sale with that client reference (matched byte for byte),
// or none; a sale of another business is not found.
DbResult<std::optional<Sale>> sale_by_ref(Db& db, std::string_view business_id,
                                          std::string_view client_ref);

// The business's sales with created_at at or after `since`, compared as
// text (none or empty: every sale), the last recorded first (by rowid,
// whatever their created_at says), at most `limit` of them (the value goes
// to SQLite's LIMIT as it is). The first row that cannot be mapped fails
// the whole list.
DbResult<std::vector<Sale>> list_recent_sales(Db& db, std::string_view business_id,
                                              std::optional<std::string_view> since, int64_t limit);

// The limit `recent_sales` passes on: 200 when none is given, else the
// given one held to 1..2000.
int64_t recent_sales_limit(std::optional<int64_t> requested);

// One row of the sale select: the columns of sale_select_list()
// (till/sale_rows.h), then o.payload_json.
DbResult<Sale> map_sale_row(const Statement& row);

// The sale of a stored row, as above, with its outbox row's payload (none
// without one): every reader of a sale maps it here, and the charge answers
// the rows it has just written through it.
Sale sale_of_row(SaleRow row, const std::optional<std::string>& payload_json);

}  // namespace qzt
