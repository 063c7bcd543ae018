// A stored sale as a self-contained HTML page for an 80 mm roll: inline
// styles, no script, every value from data escaped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "till/records.h"

namespace qzt {

// The page of `sale`: its number (receipt_no, else provisional_no), the
// heading (the header trimmed, else the business name), `printed_at` as it
// stands, the customer ("Walk-in" when none, never trimmed), the lines, the
// total, the cash rounding and what was paid in cash, the account paid
// into, tendered and change above 0, the fiscal block and the closing line
// (the footer trimmed, else "Thank you!"). A returned sale carries the
// RETURNED banner, an "On account" one the NOT PAID banner. Of the fiscal
// value only string keys of an object count, and they are not trimmed.
std::string receipt_html(const Sale& sale, std::string_view business_name,
                         std::string_view printed_at, const std::optional<std::string>& header,
                         const std::optional<std::string>& footer);

}  // namespace qzt
