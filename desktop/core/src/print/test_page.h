// The printer test page: is the printer reached, is the roll width right
// (a ruler of the column count, a line that must end at the right edge),
// does it print QR codes, and (when asked) does the drawer open.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "print/settings.h"

namespace qzt {

// The product's web site, carried by the test page's QR code.
inline constexpr std::string_view kProductWebAddress = "https://quorvel.example";

// The digits (i mod 10) for every i from a to b, in order; empty when a > b.
std::string ruler_digits(unsigned a, unsigned b);

// The page's bytes. Never fails.
std::vector<std::uint8_t> test_page_escpos(Paper paper, std::string_view label,
                                           std::string_view printed_at, bool kick_drawer);

}  // namespace qzt
