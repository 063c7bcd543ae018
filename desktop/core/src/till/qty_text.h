// The quantity of a sold line as a person reads it, with its unit.
#pragma once

#include <string>

#include "till/records.h"

namespace qzt {

// A line with a unit and a scale above 1 shows whole units and the part of
// a unit as decimal digits (as many as the scale has digits, less one, with
// trailing zeros dropped): kg/1000: 1500 -> "1.5 kg", 2000 -> "2 kg",
// 1005 -> "1.005 kg"; dozen/12: 18 -> "1.6 dozen" (the part is a decimal only
// for scales that are powers of ten). Any other line: the plain quantity.
// A negative quantity carries its sign once, in front ("-1.5 kg").
std::string sale_line_qty_text(const SaleLine& line);

}  // namespace qzt
