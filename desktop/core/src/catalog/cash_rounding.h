// The business's cash rounding step, kept in the store so the till can round
// cash totals offline: "cash_rounding_minor" of GET "/pos/workspace", copied
// into the meta key `cash_rounding_minor` at most once every 600 seconds
// (`cash_rounding_checked`, Unix seconds of the last successful check).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "api/client.h"
#include "db/sqlite.h"

namespace qzt {

// Seconds between two checks.
inline constexpr uint64_t kCashRoundingInterval = 600;

// Refreshes the step when the last check is 600 s old or more by the process
// clock (a stored time that is not a number counts as no check; one later than
// now waits until 600 s after it). The store lock is taken only to read the
// check time and to write both keys, never during the request. Never fails: a
// failed request writes nothing, so the next call checks again, and a failed
// write leaves that key as it was and is logged as a warning.
void refresh_cash_rounding(const SharedDb& db, const api::ApiClient& client);

// The text of an unsigned 64-bit decimal number: an optional "+", then one or
// more digits and nothing else, within range.
std::optional<uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace qzt
