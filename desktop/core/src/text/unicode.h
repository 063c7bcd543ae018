// Text helpers shared by every module. Our own code only decodes UTF-8;
// Unicode properties (white space, code points) come from ICU.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qzt {

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// One code point decoded from the start of a non-empty byte text. An
// ill-formed sequence gives U+FFFD standing for its maximal subpart (at least
// one byte, as Unicode recommends), with `valid` false.
struct Utf8Char {
  char32_t code_point;
  std::size_t length;
  bool valid;
};
Utf8Char decode_utf8_char(std::string_view bytes);

// Every code point of the bytes, bad bytes as U+FFFD.
std::u32string decode_utf8(std::string_view bytes);
// The bytes with every ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// The text without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view text);

// The first `count` code points of the text (an ill-formed sequence counts as
// the one U+FFFD it decodes to).
std::string_view cut_code_points(std::string_view text, std::size_t count);

// Full Unicode upper-casing in the root locale (ICU): "straße" gives
// "STRASSE", the ligature "ﬁ" gives "FI". Each ill-formed sequence becomes one
// U+FFFD first, as the decoder gives it.
std::string upper_case(std::string_view text);

// ASCII letters a to z and A to Z mapped; every other byte stays.
std::string ascii_upper(std::string_view text);
std::string ascii_lower(std::string_view text);

}  // namespace qzt
