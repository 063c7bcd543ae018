// Till sales that still wait in the outbox, as the mirror counts them: the
// server's stock does not know them yet, so every pull takes them off again.
//
// Only rows of kind 'pos_sale' with status 'queued' count; a refused
// ('failed') sale never reached the stock. Of each payload only "lines" is
// read, and in each line "product_id" (a JSON string) and "qty" (an
// integer). A payload that is not JSON is passed over, and so is a line
// whose quantity does not lower stock (lowers_stock: 0 or less).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/sqlite.h"

namespace qzt {

// A queued line that lowers stock: a string "product_id" and an integer
// "qty" above 0.
struct QueuedLine {
  std::string product_id;
  int64_t qty = 0;
  int64_t outbox_id = 0;  // the sale's outbox row
};

// The lines that lower stock, sale by sale in the outbox's reading order and
// line by line within a sale.
DbResult<std::vector<QueuedLine>> queued_stock_lines(Db& db, std::string_view business_id);

// Lowers the tracked stock of the business's product of each queued line by
// the line's quantity (lower_tracked_stock), one update per line. Lines
// that do not lower stock, and products not in the mirror, of another
// business or not tracked, change nothing. Runs inside the caller's
// transaction.
DbResult<> deduct_queued_sales(Db& db, std::string_view business_id);

// The same for the given lines only.
DbResult<> deduct_lines(Db& db, std::string_view business_id, const std::vector<QueuedLine>& lines);

// The sum of "qty" over the queued lines of the product (matched byte for
// byte) that lower stock; held to the 64-bit range.
DbResult<int64_t> queued_sale_qty(Db& db, std::string_view business_id,
                                  std::string_view product_id);

// queued_sale_qty() of every product the queued lines name, read in one pass
// over the outbox, for callers that look up many products at once.
using QueuedQuantities = std::unordered_map<std::string, int64_t>;
DbResult<QueuedQuantities> queued_sale_quantities(Db& db, std::string_view business_id);

}  // namespace qzt
