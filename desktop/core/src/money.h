// Money is an int64_t count of the currency's minor units everywhere; it
// becomes text only for display.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qzt {

// 0 for the zero-decimal currencies (UGX, RWF, JPY, KRW, VND, CLP, ISK, BIF,
// XOF, XAF, GNF, MGA, KMF, DJF), matched after trimming white space and
// upper-casing ASCII letters; 2 for every other text.
int currency_decimals(std::string_view currency);

// The amount as display text: "-" when negative, the whole part with ","
// every three digits, then "." and the fraction padded to the currency's
// decimals. No symbol, no rounding. 123456 UGX -> "123,456"; -5 KES -> "-0.05".
std::string format_minor(int64_t amount_minor, std::string_view currency);

}  // namespace qzt
