// Stock arithmetic. Quantities come from the server and from queued sales,
// so their sums can leave the 64-bit range; they are clamped to it instead
// of wrapping (C++) or turning into a REAL (SQLite), which every later read
// of the mirror would refuse.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

namespace qzt {

// The one stock rule of sold and queued lines: a line lowers a tracked
// product's stock by its quantity only when that is above 0. A line of 0 or
// less (the previous version's import queues old payloads as they were)
// changes no stock on any path: the charge, the pull, the offline edits.
constexpr bool lowers_stock(int64_t qty) { return qty > 0; }

// a + b and a - b, held to [INT64_MIN, INT64_MAX].
int64_t clamped_add(int64_t a, int64_t b);
int64_t clamped_sub(int64_t a, int64_t b);

// SQL for "available_qty - ?1" held to the 64-bit range: the value of an
// UPDATE that lowers a product's stock by the quantity bound to ?1.
//   "UPDATE products SET available_qty = " + kLoweredStock + " WHERE ..."
inline constexpr std::string_view kLoweredStock =
    "CASE"
    " WHEN ?1 > 0 AND available_qty < -9223372036854775808 + ?1 THEN -9223372036854775808"
    " WHEN ?1 < 0 AND available_qty > 9223372036854775807 + ?1 THEN 9223372036854775807"
    " ELSE available_qty - ?1 END";

// The business-wide available stock of a server product record:
//   1. a non-empty "location_stocks" array: the sum over its entries of
//      max(qty - reserved_qty, 0), both integers defaulting to 0;
//   2. else "available_qty" when it is an integer (negative values kept);
//   3. else "stock_qty" when it is an integer;
//   4. else 0.
int64_t product_stock(const nlohmann::json& record);

}  // namespace qzt
