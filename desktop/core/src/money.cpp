#include "money.h"

#include <array>

#include "text/unicode.h"

namespace qzt {

int currency_decimals(std::string_view currency) {
  static constexpr std::array<std::string_view, 14> kZeroDecimal = {
      "UGX", "RWF", "JPY", "KRW", "VND", "CLP", "ISK",
      "BIF", "XOF", "XAF", "GNF", "MGA", "KMF", "DJF"};
  const std::string code = ascii_upper(trim_white_space(currency));
  if (code.size() != 3) return 2;
  for (std::string_view zero : kZeroDecimal) {
    if (code == zero) return 0;
  }
  return 2;
}

std::string format_minor(int64_t amount_minor, std::string_view currency) {
  const int decimals = currency_decimals(currency);
  const uint64_t divisor = decimals == 0 ? 1 : 100;
  // The magnitude as unsigned, so that the most negative amount has one too.
  const uint64_t magnitude = amount_minor < 0 ? uint64_t{0} - static_cast<uint64_t>(amount_minor)
                                              : static_cast<uint64_t>(amount_minor);
  const std::string digits = std::to_string(magnitude / divisor);

  std::string out;
  if (amount_minor < 0) out += '-';
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  if (decimals > 0) {
    const uint64_t fraction = magnitude % divisor;
    out += '.';
    out += static_cast<char>('0' + fraction / 10);
    out += static_cast<char>('0' + fraction % 10);
  }
  return out;
}

}  // namespace qzt
