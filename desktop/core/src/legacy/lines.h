// The old version's receipt and held-ticket lines in the till's forms, and
// their totals. Old JSON is taken as it comes: a member of the wrong type
// counts as missing and gets the stated default, never a failure. Amounts
// and quantities are read only from JSON integers within the signed 64-bit
// range; a total whose next term would leave that range skips the term.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace qzt {

// One old receipt line as a stored sale line, the object of the five members
// line_total_minor, name, product_id, qty, unit_price_minor:
//   qty        the line's `qty`, else 1
//   total      the first present of `total` and `total_minor` (a present one
//              that is no integer gives 0, the other is not looked at), else 0
//   product_id the line's text, else ""; name its text, else "Item"
//   unit price total / qty truncated toward zero when qty > 0, else total.
// Anything that is not an object gives an empty line ("", "Item", 1, 0, 0).
nlohmann::json convert_sale_line(const nlohmann::json& line);

// One old held-ticket line as a CartLineOut object {product_id, qty}: none
// when `product_id` is not a JSON string; qty the line's integer (zero and
// negative kept), else 1.
std::optional<nlohmann::json> convert_held_line(const nlohmann::json& line);

// The sum over an old held ticket's lines of unit_price_minor x qty, a
// unit price that is no integer counting 0 and a qty that is none counting
// 1; a product or a sum that would leave the 64-bit range skips that line.
// Anything but an array sums to 0.
int64_t held_lines_total(const nlohmann::json& lines);

// Adds `term` to `sum` unless that would leave the 64-bit range.
void add_in_range(int64_t& sum, int64_t term);

}  // namespace qzt
