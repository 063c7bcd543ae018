// The quantity of a weighed sold line as the receipts print it.
#pragma once

#include <optional>
#include <string>

#include "till/records.h"

namespace qzt {

// For a line with a unit and a unit_scale above 1: qty / unit_scale with
// three decimals (correctly rounded), trailing zeros and then a trailing "."
// removed, a space and the unit (1500/1000 kg -> "1.5 kg", 2000 -> "2 kg",
// 1/3 -> "0.333"). None for every other line.
std::optional<std::string> weighed_qty_text(const SaleLine& line);

}  // namespace qzt
