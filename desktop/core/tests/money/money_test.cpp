/*
 * Checks how money is written as text and how signed integers are read from text, by running
 * tables of inputs against exact expected results. The decimals of a currency decide where the
 * point goes when an amount is written, so the rule for codes comes first and the formatting
 * tables build on it. Both integer widths of the formatter are covered and held to the same
 * output. The tests share no state and can run in any order.
 */
#include "money.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <utility>

namespace qzt {
namespace {

// The code is trimmed at its ends and matched without regard to case. Anything that is then not a
// known zero-decimal code gets 2, including an empty code, a near miss such as "UGXX" and one with
// inner spaces.
TEST(Money, CurrencyDecimals) {
  const std::pair<const char*, int> cases[] = {
      {"UGX", 0},
      {" ugx ", 0},
      {"Ugx", 0},
      {"djf", 0},
      {"\t\nRWF\xE3\x80\x80", 0},  // Unicode white space (U+3000) is trimmed too
      {"JPY", 0},
      {"KRW", 0},
      {"VND", 0},
      {"CLP", 0},
      {"ISK", 0},
      {"BIF", 0},
      {"XOF", 0},
      {"XAF", 0},
      {"GNF", 0},
      {"MGA", 0},
      {"KMF", 0},
      {"USD", 2},
      {"KES", 2},
      {"UG", 2},
      {"UGXX", 2},
      {"", 2},
      {"U G X", 2},
      {"\xEF\xBB\xBFUGX", 2},  // U+FEFF is not white space
  };
  for (const auto& [code, decimals] : cases) {
    EXPECT_EQ(currency_decimals(code), decimals) << "'" << code << "'";
  }
}

// The last digits, as many as the currency has decimals, become the fraction and the rest is
// grouped in threes: -123456 in "usd" gives "-1,234.56". The sign must survive a whole part of
// zero, as in "-0.05". The minimum of int64_t has no positive counterpart in that type, so its row
// catches a plain negation.
TEST(Money, FormatMinor) {
  const struct {
    int64_t amount;
    const char* currency;
    const char* text;
  } cases[] = {
      {123456, "UGX", "123,456"},
      {-123456, "usd", "-1,234.56"},
      {5, "KES", "0.05"},
      {-5, "KES", "-0.05"},
      {0, "USD", "0.00"},
      {0, "UGX", "0"},
      {999, "JPY", "999"},
      {1000, "JPY", "1,000"},
      {100, "", "1.00"},
      {-100000, "UGX", "-100,000"},
      {123456789, "EUR", "1,234,567.89"},
      {std::numeric_limits<int64_t>::min(), "USD", "-92,233,720,368,547,758.08"},
      {std::numeric_limits<int64_t>::max(), "USD", "92,233,720,368,547,758.07"},
      {std::numeric_limits<int64_t>::min(), "UGX", "-9,223,372,036,854,775,808"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_minor(c.amount, c.currency), c.text) << c.amount << " " << c.currency;
  }
}

TEST(Money, FormatMinorOfA128BitAmount) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Builds 2^127 - 1 in steps that each fit: 2^126 - 1, then another 2^126. Shifting to 2^127
  // first would leave the signed range.
  const Int128 int128_max = (Int128{1} << 126) - 1 + (Int128{1} << 126);
  // Each operand is widened before the arithmetic, since kMax + 1 or -kMin would overflow in
  // int64_t.
  const struct {
    Int128 amount;
    const char* currency;
    const char* text;
  } cases[] = {
      // Past the 64-bit range: total + rounding, or minus the most negative amount.
      {Int128{kMax} + 1, "USD", "92,233,720,368,547,758.08"},
      {-Int128{kMin}, "UGX", "9,223,372,036,854,775,808"},
      {Int128{kMin} - 50, "USD", "-92,233,720,368,547,758.58"},
      {Int128{kMax} + kMax, "UGX", "18,446,744,073,709,551,614"},
      {Int128{kMax} * 2 + 1, "UGX", "18,446,744,073,709,551,615"},
      {Int128{kMax} * 2 + 2, "UGX", "18,446,744,073,709,551,616"},
      {-(Int128{kMax} * 2 + 2), "KES", "-184,467,440,737,095,516.16"},
      {int128_max, "UGX", "170,141,183,460,469,231,731,687,303,715,884,105,727"},
      {-int128_max - 1, "USD", "-1,701,411,834,604,692,317,316,873,037,158,841,057.28"},
      {0, "USD", "0.00"},
      {-7, "EUR", "-0.07"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_minor(c.amount, c.currency), c.text)
        << static_cast<double>(c.amount) << " " << c.currency;
  }
  // Within the 64-bit range both forms write the same text.
  for (int64_t amount : {kMin, kMin + 1, int64_t{-100000}, int64_t{-1}, int64_t{0}, int64_t{999},
                         int64_t{1000}, kMax}) {
    // One currency without decimals and one with two, so both layouts are compared.
    for (const char* currency : {"UGX", "USD"}) {
      EXPECT_EQ(format_minor(Int128{amount}, currency), format_minor(amount, currency))
          << amount << " " << currency;
    }
  }
}

// At most one sign, then ASCII digits up to the end of the text. The range is lopsided:
// 9223372036854775808 is refused while the same digits with a minus are kMin.
TEST(Money, OnlyPlainSignedDecimalsAreRead) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"50", 50},
      {"+50", 50},
      {"-50", -50},
      {"0", 0},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {" 50", std::nullopt},
      {"50 ", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"-+5", std::nullopt},
      {"++5", std::nullopt},
      {"5.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"abc", std::nullopt},
      {"\xd9\xa5", std::nullopt},  // ARABIC-INDIC DIGIT FIVE
  };
  for (auto [input, expected] : cases) EXPECT_EQ(parse_signed_decimal(input), expected) << input;
}

}  // namespace
}  // namespace qzt
