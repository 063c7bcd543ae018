/*
 * Formats amounts in minor units for display and reads plain signed integers. Both format
 * functions take the magnitude as unsigned, ask currency_decimals for the number of decimals and
 * share format_magnitude for the digits. parse_signed_decimal stands apart and does not undo the
 * formatting: it refuses "," and ".".
 */
#include "money.h"

#include <array>
#include <charconv>
#include <limits>

#include "text/unicode.h"

namespace qzt {

namespace {

__extension__ using Uint128 = unsigned __int128;

// The one digit code of both forms: sign, grouped whole units, fraction.
template <class Unsigned>
std::string format_magnitude(bool negative, Unsigned magnitude, int decimals) {
  // Without decimals the divisor 1 leaves the whole amount in `whole`. With them, 1234567 splits
  // into 12345 and 67 and ends as "12,345.67".
  const Unsigned divisor = decimals == 0 ? 1 : 100;
  Unsigned whole = magnitude / divisor;
  const auto fraction = static_cast<unsigned>(magnitude % divisor);

  // Digits from the right, a "," before every further group of three.
  char reversed[64];
  // The buffer's 64 places are enough: a 128-bit magnitude has at most 39 digits and 12 commas.
  std::size_t n = 0;
  int in_group = 0;
  // The body runs at least once, so a whole part of zero still gives a "0", as in "0.05".
  do {
    // The comma waits until a fourth digit is certain to follow, so 100 does not become ",100".
    if (in_group == 3) {
      reversed[n++] = ',';
      in_group = 0;
    }
    reversed[n++] = static_cast<char>('0' + static_cast<unsigned>(whole % 10));
    whole /= 10;
    ++in_group;
  } while (whole != 0);

  std::string out;
  // Room for the sign, the point and two fraction digits.
  out.reserve(n + 4);
  if (negative) out += '-';
  while (n > 0) out += reversed[--n];
  if (decimals > 0) {
    out += '.';
    // The fraction is below 100, and both digits are written even when the first is zero: 5 gives
    // "05".
    out += static_cast<char>('0' + fraction / 10);
    out += static_cast<char>('0' + fraction % 10);
  }
  return out;
}

}  // namespace

int currency_decimals(std::string_view currency) {
  static constexpr std::array<std::string_view, 14> kZeroDecimal = {
      "UGX", "RWF", "JPY", "KRW", "VND", "CLP", "ISK",
      "BIF", "XOF", "XAF", "GNF", "MGA", "KMF", "DJF"};
  const std::string code = ascii_upper(trim_white_space(currency));
  // Every code in the table has three letters, so a text of another length, the empty one
  // included, gets the default.
  if (code.size() != 3) return 2;
  for (std::string_view zero : kZeroDecimal) {
    if (code == zero) return 0;
  }
  return 2;
}

std::string format_minor(int64_t amount_minor, std::string_view currency) {
  // The magnitude as unsigned, so that the most negative amount has one too.
  const uint64_t magnitude = amount_minor < 0 ? uint64_t{0} - static_cast<uint64_t>(amount_minor)
                                              : static_cast<uint64_t>(amount_minor);
  return format_magnitude(amount_minor < 0, magnitude, currency_decimals(currency));
}

std::string format_minor_128(Int128 amount_minor, std::string_view currency) {
  const Uint128 magnitude = amount_minor < 0 ? Uint128{0} - static_cast<Uint128>(amount_minor)
                                             : static_cast<Uint128>(amount_minor);
  const int decimals = currency_decimals(currency);
  // 64-bit division is several times faster; most sums fit.
  if (magnitude <= std::numeric_limits<uint64_t>::max()) {
    return format_magnitude(amount_minor < 0, static_cast<uint64_t>(magnitude), decimals);
  }
  return format_magnitude(amount_minor < 0, magnitude, decimals);
}

std::optional<int64_t> parse_signed_decimal(std::string_view text) {
  std::string_view digits = text;
  // Only one sign is taken off, so in "+-5" the "-" fails the digit check.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Refuses "" and a lone sign, and so makes the text.front() below valid.
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a "-" but no "+"; the digits are checked above.
  const std::string_view number = text.front() == '+' ? digits : text;
  int64_t value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Digits beyond the range end here: "9223372036854775808" gives nothing, while the same digits
  // with a "-" are the lowest value and pass.
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

}  // namespace qzt
