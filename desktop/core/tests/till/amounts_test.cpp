// The till's arithmetic: line totals, cash rounding, and the quantity text
// of a sold line.
#include "till/amounts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "till/qty_text.h"

namespace qzt {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Prints a value that may not fit 64 bits, digit by digit from the low end. C++ division truncates
// toward zero, so -12 % 10 is -2; flipping the sign of each digit avoids negating the whole value,
// which would overflow at the type's minimum. Zero returns early because the loop would yield no
// digits.
std::string text(WideAmount value) {
  if (value == 0) return "0";
  const bool negative = value < 0;
  std::string digits;
  while (value != 0) {
    const int digit = static_cast<int>(value % 10);
    digits.insert(digits.begin(), static_cast<char>('0' + (negative ? -digit : digit)));
    value /= 10;
  }
  return negative ? "-" + digits : digits;
}

// The rounding happens once, on the exact product: 10^15 x 100000 is 10^20, past 64 bits, and the
// scale of 1000 brings it back to 10^17. A third rounds to plain 0 on both sides of zero.
TEST(TillAmounts, LineTotalsAreExactAndScaledHalfAwayFromZero) {
  struct Case {
    int64_t price, qty, scale;
    const char* total;
  } cases[] = {
      {1500, 3, 1, "4500"},
      {-500, 25, 1, "-12500"},
      {1500, 3, 0, "4500"},  // a scale below 2 is no scale
      {5000, 1500, 1000, "7500"},
      {999, 340, 1000, "340"},  // 339.66
      {333, 3, 2, "500"},       // 499.5 goes up
      {-333, 3, 2, "-500"},     // and down below zero
      {1, 1, 3, "0"},
      {2, 1, 3, "1"},  // 0.67
      {-1, 1, 2, "-1"},
      {-1, 1, 3, "0"},
      {kMax, 1, 1, "9223372036854775807"},
      // Past 64 bits the product stays exact: neither wrapped nor held at the limit.
      {kMax, 2, 1, "18446744073709551614"},
      {kMin, 100000, 1, "-922337203685477580800000"},
      {1000000000000000, 100000, 1000, "100000000000000000"},
      {kMax, 100000, 1000, "922337203685477580700"},
      {kMax, 1, kMax, "1"},
      {kMin, 1, kMax, "-1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(line_total(c.price, c.qty, c.scale)), c.total)
        << c.price << " x " << c.qty << " / " << c.scale;
  }
}

// The result is the adjustment to add, not the rounded total. Up means toward positive infinity:
// -12325 lies midway between -12350 and -12300 and gets +25, whereas line_total would round a half
// away from zero. A step of 1 or less leaves the total alone.
TEST(TillAmounts, CashRoundingGoesToTheNearestStepAndHalvesUp) {
  struct Case {
    WideAmount total;
    int64_t step;
    const char* rounding;
  } cases[] = {
      {12340, 50, "10"},
      {12320, 50, "-20"},
      {12325, 50, "25"},
      {-12325, 50, "25"},
      {-12326, 50, "-24"},
      {-12324, 50, "24"},
      {4500, 50, "0"},
      {50, 100, "50"},
      {49, 100, "-49"},
      {-50, 100, "50"},
      {0, 100, "0"},
      {7, 2, "1"},
      {12345, 1, "0"},
      {12345, 0, "0"},
      {12345, -50, "0"},
      {12345, kMin, "0"},
      {kMax, 50, "-7"},
      {kMax, kMax, "0"},
      // Dues past 64 bits, which the charge refuses.
      {kMax, int64_t{1} << 62, "1"},
      {kMin, 3, "-1"},
      {1, kMax, "-1"},
      {kMax / 2 + 1, kMax, "4611686018427387903"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(cash_rounding_adjustment(c.total, c.step)), c.rounding)
        << text(c.total) << " step " << c.step;
  }
}

// At scale 1000 the remainder is a padded fraction with its end zeros dropped: 1005 gives 1.005,
// 340 gives 0.34. At 12 it is a count of parts, so 23 reads 1.11, one dozen and eleven. For -500
// the sign must survive a whole part of zero.
TEST(TillAmounts, QuantityTextShowsPartsOfAUnitAsDecimals) {
  struct Case {
    int64_t qty;
    std::optional<std::string> unit;
    std::optional<int64_t> scale;
    const char* text;
  } cases[] = {
      {3, std::nullopt, std::nullopt, "3"},
      {1500, "kg", 1000, "1.5 kg"},
      {2000, "kg", 1000, "2 kg"},
      {1005, "kg", 1000, "1.005 kg"},
      {340, "kg", 1000, "0.34 kg"},
      {5, "kg", 1000, "0.005 kg"},
      {0, "kg", 1000, "0 kg"},
      {18, "dozen", 12, "1.6 dozen"},
      {23, "dozen", 12, "1.11 dozen"},
      {24, "dozen", 12, "2 dozen"},
      {3, "pair", 2, "1.1 pair"},
      {4, "pair", 2, "2 pair"},
      {7, "each", std::nullopt, "7"},
      {7, "kg", 1, "7"},
      {7, std::nullopt, 1000, "7"},
      {-1500, "kg", 1000, "-1.5 kg"},
      {-500, "kg", 1000, "-0.5 kg"},
      {kMin, "kg", 1000, "-9223372036854775.808 kg"},
      {kMax, "l", kMax, "1 l"},
  };
  for (const auto& c : cases) {
    SaleLine line{"P", "Product", c.qty, 1, 1, std::nullopt, std::nullopt, c.unit, c.scale};
    EXPECT_EQ(sale_line_qty_text(line), c.text) << c.qty;
  }
}

}  // namespace
}  // namespace qzt
