/*
 * Decodes UTF-8 and builds validation, repair, trimming and upper-casing on that one decoder. The
 * decoder reports how many bytes it used, at least one, so the loops that step by this length move
 * forward even over ill-formed input. Cutting by code points steps with ICU's macro instead, and
 * the ASCII case functions work byte by byte without decoding.
 */
#include "text/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace qzt {

// Reads the first byte before looking at the size, so the caller must pass at least one byte; the
// loops here do so by testing their index first.
Utf8Char decode_utf8_char(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  const unsigned char lead = p[0];
  if (lead < 0x80) return {lead, 1, true};
  // Trailing bytes needed, and the range allowed for the first of them, which
  // rules out overlong forms, surrogates and code points above U+10FFFF.
  int need;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, cp = lead & 0x0F;
    // E0 followed by 80 to 9F would spell a value below U+0800 in three bytes; ED followed by A0
    // to BF would spell a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {U'\uFFFD', 1, false};
  }
  std::size_t i = 1;
  for (int k = 0; k < need; ++k, ++i) {
    // The byte that breaks a sequence is not counted and gets decoded afresh: E2 82 41 gives one
    // U+FFFD of length 2, then the letter A.
    if (i >= size || p[i] < low || p[i] > high) return {U'\uFFFD', i, false};
    // Each trailing byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro sign.
    cp = (cp << 6) | (p[i] & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {cp, i, true};
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII, eight bytes at a time: most text of the store is.
    while (i + 8 <= bytes.size()) {
      uint64_t word;
      // Copied rather than read through a cast pointer, since the text may start at any address.
      std::memcpy(&word, bytes.data() + i, sizeof word);
      // The mask picks the top bit of each of the eight bytes; when one is set, the steps below
      // take the bytes singly up to it.
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= bytes.size()) break;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    Utf8Char c = decode_utf8_char(bytes.substr(i));
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    Utf8Char c = decode_utf8_char(bytes.substr(i));
    out += c.code_point;
    i += c.length;
  }
  return out;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    Utf8Char c = decode_utf8_char(bytes.substr(i));
    if (c.valid) {
      out.append(bytes.substr(i, c.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += c.length;
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;  // just past the last code point that is not white space
  bool seen = false;
  for (std::size_t i = 0; i < text.size();) {
    Utf8Char c = decode_utf8_char(text.substr(i));
    // An ill-formed sequence counts as text, so trimming stops at it and keeps it.
    bool white = c.valid && u_isUWhiteSpace(static_cast<UChar32>(c.code_point));
    if (!white) {
      if (!seen) begin = i;
      seen = true;
      end = i + c.length;
    }
    i += c.length;
  }
  // A text of white space alone gives an empty view at its end, still pointing into the caller's
  // bytes.
  return seen ? text.substr(begin, end - begin) : text.substr(text.size());
}

std::string_view cut_code_points(std::string_view text, std::size_t count) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const std::size_t length = text.size();
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < length; ++n) U8_FWD_1(s, i, length);
  return text.substr(0, i);
}

std::string upper_case(std::string_view text) {
  std::u16string source;
  source.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    Utf8Char c = decode_utf8_char(text.substr(i));
    const auto cp = static_cast<UChar32>(c.code_point);
    if (U_IS_BMP(cp)) {
      // ICU maps UTF-16, so code points above U+FFFF go in as a surrogate pair: U+1F600 becomes
      // D83D DE00.
      source += static_cast<char16_t>(cp);
    } else {
      source += static_cast<char16_t>(U16_LEAD(cp));
      source += static_cast<char16_t>(U16_TRAIL(cp));
    }
    i += c.length;
  }
  // Upper-casing can lengthen a text (ß is SS); ICU says by how much.
  std::u16string upper(source.size() + 8, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = u_strToUpper(upper.data(), static_cast<int32_t>(upper.size()), source.data(),
                                static_cast<int32_t>(source.size()), "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    upper.assign(static_cast<std::size_t>(length), u'\0');
    // ICU returns at once when handed a failing status, so it must be reset before the second
    // call. That call has exactly the length ICU asked for; the missing terminator is only a
    // warning, which U_FAILURE does not count.
    status = U_ZERO_ERROR;
    length = u_strToUpper(upper.data(), length, source.data(), static_cast<int32_t>(source.size()),
                          "", &status);
  }
  // If ICU fails, the text comes back in its original case but still as valid UTF-8.
  if (U_FAILURE(status)) return to_valid_utf8(text);
  std::string out;
  out.reserve(static_cast<std::size_t>(length) + 4);
  for (int32_t i = 0; i < length;) {
    UChar32 cp;
    U16_NEXT(upper.data(), i, length, cp);
    // Four bytes hold the longest UTF-8 form; U8_APPEND_UNSAFE checks no capacity itself.
    char bytes[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(bytes, n, cp);
    out.append(bytes, static_cast<std::size_t>(n));
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace qzt
