/*
 * Works out line totals and cash rounding in 128 bits and narrows figures to 64 bits.
 */
#include "till/amounts.h"

#include <limits>

namespace qzt {

namespace {

// Floor division for a positive divisor.
WideAmount floor_div(WideAmount value, WideAmount divisor) {
  WideAmount quotient = value / divisor;
  // Integer division truncates towards zero, so a negative value with a remainder is one too high:
  // -7 / 2 gives -3, lowered to -4.
  if (value % divisor != 0 && value < 0) --quotient;
  return quotient;
}

}  // namespace

std::optional<int64_t> fit_amount(WideAmount value) {
  if (value < std::numeric_limits<int64_t>::min() || value > std::numeric_limits<int64_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int64_t>(value);
}

int64_t saturate_amount(WideAmount value) {
  if (value < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  if (value > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(value);
}

WideAmount line_total(int64_t unit_price_minor, int64_t qty, int64_t unit_scale) {
  const WideAmount product = static_cast<WideAmount>(unit_price_minor) * qty;
  if (unit_scale < 2) return product;
  const WideAmount half = unit_scale / 2;
  if (product >= 0) return (product + half) / unit_scale;
  // The negative product is rounded as a positive one and negated: -999 with scale 2 gives (1 +
  // 999) / 2 = 500, so -500.
  return -((half - product) / unit_scale);
}

WideAmount cash_rounding_adjustment(WideAmount total, int64_t step) {
  if (step < 2) return 0;
  // For -12325 and step 50, -12300 / 50 is -246, the multiple is -12300 and the adjustment +25.
  return step * floor_div(total + step / 2, step) - total;
}

}  // namespace qzt
