// Money is an int64_t count of the currency's minor units everywhere; it
// becomes text only for display.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qzt {

// 128-bit integers, for sums of amounts that can leave the 64-bit range.
__extension__ using Int128 = __int128;

// 0 for the zero-decimal currencies (UGX, RWF, JPY, KRW, VND, CLP, ISK, BIF,
// XOF, XAF, GNF, MGA, KMF, DJF), matched after trimming white space and
// upper-casing ASCII letters; 2 for every other text.
int currency_decimals(std::string_view currency);

// The amount as display text: "-" when negative, the whole part with ","
// every three digits, then "." and the fraction padded to the currency's
// decimals. No symbol, no rounding. 123456 UGX -> "123,456"; -5 KES -> "-0.05".
std::string format_minor(int64_t amount_minor, std::string_view currency);

std::string format_minor_128(Int128 amount_minor, std::string_view currency);

// The same for a 128-bit amount (a sum such as total + rounding, or the
// negation of -2^63), exact over the whole range. Only an Int128 argument
// picks this form, so a plain integer never makes the call ambiguous.
template <std::same_as<Int128> Wide>
std::string format_minor(Wide amount_minor, std::string_view currency) {
  return format_minor_128(amount_minor, currency);
}

// A signed 64-bit decimal integer in the form stored settings and counters
// take (the till's, and the backup's copies of them): an optional "+" or
// "-", then one or more digits and nothing else (no white space), within
// range.
std::optional<int64_t> parse_signed_decimal(std::string_view text);

}  // namespace qzt
