// The till's arithmetic on amounts and quantities. Figures are worked out in
// 128 bits, where no ticket can overflow (at most 50 lines of 64-bit prices
// times quantities of at most 100000), and checked against the 64-bit range
// once, where they are kept; a figure that does not fit refuses the sale
// instead of wrapping or saturating into a wrong amount.
#pragma once

#include <cstdint>
#include <optional>

namespace qzt {

__extension__ typedef __int128 WideAmount;

// The value when it lies in the signed 64-bit range.
std::optional<int64_t> fit_amount(WideAmount value);

// The value held to the signed 64-bit range: the maximum or the minimum
// when it lies beyond it.
int64_t saturate_amount(WideAmount value);

// A line's total: unit price times quantity; for a scale of 2 or more that
// product divided by the scale, rounded half away from zero.
//   5000 x 1500 g, scale 1000 -> 7500;  333 x 3, scale 2 -> 500;
//   -333 x 3, scale 2 -> -500;  1 x 1, scale 3 -> 0.
WideAmount line_total(int64_t unit_price_minor, int64_t qty, int64_t unit_scale);

// The cash-rounding adjustment of a total for a step of 2 or more: the
// nearest multiple of the step, a total exactly halfway going up (towards
// plus infinity, also below zero), less the total. Step 50: 12340 -> +10,
// 12320 -> -20, 12325 -> +25, -12325 -> +25. A step below 2 gives 0.
WideAmount cash_rounding_adjustment(WideAmount total, int64_t step);

}  // namespace qzt
