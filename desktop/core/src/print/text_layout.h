// The text functions of every printed document: folding any text to the
// printable ASCII that a receipt printer in its power-on code page shows, and
// the text of a quantity.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qzt {

// UTF-8 in, printable ASCII (0x20 to 0x7E) out, one code point at a time:
// printable ASCII stays; tab, no-break, thin and narrow no-break spaces are
// a space; other control characters (CR and LF included) vanish; Latin-1
// letters with accents lose them (ß is "ss"), typographic quotes, dashes,
// bullets and the ellipsis get their ASCII forms, £ is "GBP", € is "EUR";
// every other code point, and each ill-formed sequence, is one "?".
std::string printable_ascii(std::string_view text);

// The first n bytes of a folded text (all of it when it is shorter).
std::string_view escpos_fit(std::string_view folded, std::size_t n);

// A quantity as printed on a line: a whole number below 10^15 in magnitude
// without a decimal point (-0.0 is "0"); anything else rounded to three
// decimals (an exact tie to the even digit), trailing zeros and then the
// point stripped: 0.0625 -> "0.062", 1.0004 -> "1", -0.0004 -> "-0".
std::string format_qty(double qty);

}  // namespace qzt
