#include "text/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qzt {
namespace {

// Every byte against the class spelled out in full, so a range that ends one
// byte early or late, or a byte above 0x7F taken as negative, shows.
TEST(Ascii, EachClassHoldsExactlyItsBytes) {
  constexpr std::string_view kAlnum =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  struct Case {
    const char* name;
    bool (*test)(char);
    std::string_view members;
  };
  const std::string unreserved = std::string(kAlnum) + "-._~";
  const Case cases[] = {
      {"is_ascii_alnum", is_ascii_alnum, kAlnum},
      {"is_hex_digit", is_hex_digit, "0123456789abcdefABCDEF"},
      {"is_url_unreserved", is_url_unreserved, unreserved},
  };
  for (const Case& c : cases) {
    for (int byte = 0; byte < 256; ++byte) {
      const char ch = static_cast<char>(byte);
      EXPECT_EQ(c.test(ch), c.members.find(ch) != std::string_view::npos)
          << c.name << " of byte " << byte;
    }
  }
}

// Every byte: the digits' values, and -1 for every other byte (above 0x7F
// too, which a signed char would make negative).
TEST(Ascii, HexDigitValueOfEveryByte) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  for (int byte = 0; byte < 256; ++byte) {
    const char ch = static_cast<char>(byte);
    const char lower = (ch >= 'A' && ch <= 'F') ? static_cast<char>(ch - 'A' + 'a') : ch;
    const size_t at = kDigits.find(lower);
    EXPECT_EQ(hex_digit_value(ch), at == std::string_view::npos ? -1 : static_cast<int>(at))
        << "byte " << byte;
  }
  static_assert(hex_digit_value('F') == 15 && hex_digit_value('g') == -1);
}

}  // namespace
}  // namespace qzt
