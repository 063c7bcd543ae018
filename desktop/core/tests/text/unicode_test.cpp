#include "text/unicode.h"

#include <gtest/gtest.h>

namespace qzt {
namespace {

TEST(Unicode, DecoderReplacesEachMaximalBadPartByOneReplacementCharacter) {
  const std::pair<std::string, std::u32string> cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"a\u00E9\u20AC\U0001F600"},
      {"\xFF", U"\uFFFD"},
      {"\x80\x80", U"\uFFFD\uFFFD"},  // stray continuation bytes
      {"\xC3"
       "a",
       U"\uFFFDa"},  // cut short
      {"\xE2\x82"
       "a",
       U"\uFFFDa"},  // one for the whole started sequence
      {"\xF0\x9F\x98", U"\uFFFD"},
      {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong
      {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xEF\xBF\xBD", U"\uFFFD"},                        // a real U+FFFD
  };
  for (const auto& [bytes, code_points] : cases) {
    EXPECT_EQ(decode_utf8(bytes), code_points) << bytes;
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(bytes)));
  }
  EXPECT_EQ(to_valid_utf8("a\xE2\x82"
                          "b\xFF"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_TRUE(is_valid_utf8("\xF4\x8F\xBF\xBF"));
  EXPECT_FALSE(is_valid_utf8("\xED\xBF\xBF"));
}

TEST(Unicode, IsValidUtf8SeesEveryByteOfALongText) {
  // ASCII is checked eight bytes at a time: a bad byte at any place of a run.
  for (std::size_t at : {0, 6, 7, 8, 9, 15, 16, 17, 38, 39}) {
    SCOPED_TRACE(at);
    std::string text(40, 'a');
    text[at] = '\xFF';
    EXPECT_FALSE(is_valid_utf8(text));
    text[at] = '\xC3';  // a lead byte cut off, or followed by an "a"
    EXPECT_FALSE(is_valid_utf8(text));
    if (at + 1 < text.size()) {
      text[at + 1] = '\xA9';
      EXPECT_TRUE(is_valid_utf8(text));
    }
  }
  EXPECT_TRUE(is_valid_utf8(std::string(64, 'z')));
  EXPECT_TRUE(is_valid_utf8(""));
}

TEST(Unicode, TrimWhiteSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\r\v\f a", "a"},
      {"\xC2\xA0\xE2\x80\x83x\xE3\x80\x80\xE2\x80\xA8", "x"},  // NBSP, em space, U+3000, U+2028
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},                           // U+200B is not White_Space
      {"\xFF x \xFF", "\xFF x \xFF"},  // bad bytes are not white space
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [text, trimmed] : cases) {
    EXPECT_EQ(trim_white_space(text), trimmed) << text;
  }
}

TEST(Unicode, CutCodePointsCountsLikeTheDecoder) {
  EXPECT_EQ(cut_code_points("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 2), "a\xC3\xA9");
  EXPECT_EQ(cut_code_points("abc", 10), "abc");
  EXPECT_EQ(cut_code_points("abc", 0), "");
  // Never a partial character, and each bad part is one code point, as decoded.
  const std::string texts[] = {
      "a\xE2\x82"
      "b\xFF\xF0\x9F\x98\x80\xC0\xAF\xED\xA0\x80z",
      "\xE2\x82\xAC\xE2\x82\xE2\x82\xAC"};
  for (const std::string& text : texts) {
    std::size_t decoded = 0;
    for (std::size_t n = 0; n <= decode_utf8(text).size(); ++n) {
      EXPECT_EQ(cut_code_points(text, n).size(), decoded) << n;
      if (decoded < text.size())
        decoded += decode_utf8_char(std::string_view(text).substr(decoded)).length;
    }
  }
}

TEST(Unicode, UpperCaseIsFullAndLocaleFree) {
  const std::pair<const char*, const char*> cases[] = {
      {"bar", "BAR"},
      {"caf\xC3\xA9", "CAF\xC3\x89"},
      {"stra\xC3\x9F"
       "e",
       "STRASSE"},                               // one letter becomes two
      {"\xEF\xAC\x81sh", "FISH"},                // the ligature U+FB01
      {"istanbul", "ISTANBUL"},                  // root locale: no dotted capital I
      {"\xCF\x83\xCF\x82", "\xCE\xA3\xCE\xA3"},  // both sigmas
      {"\xC5\x89", "\xCA\xBCN"},                 // U+0149 has no capital of its own
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},  // outside the BMP: Deseret
      {"a\xFF"
       "b\xE2\x82",
       "A\xEF\xBF\xBD"
       "B\xEF\xBF\xBD"},
      {"", ""},
      {"\xC3\x9F\xC3\x9F\xC3\x9F\xC3\x9F\xC3\x9F\xC3\x9F\xC3\x9F\xC3\x9F\xC3\x9F\xC3\x9F",
       "SSSSSSSSSSSSSSSSSSSS"},  // longer than the first guess of the output size
  };
  for (const auto& [text, upper] : cases) {
    EXPECT_EQ(upper_case(text), upper) << text;
  }
}

TEST(Unicode, AsciiCaseOnly) {
  EXPECT_EQ(ascii_upper("ugx-\xC3\xA9\xC3\x9F z"), "UGX-\xC3\xA9\xC3\x9F Z");
  EXPECT_EQ(ascii_lower("UGX-\xC3\x89 Z"), "ugx-\xC3\x89 z");
}

}  // namespace
}  // namespace qzt
