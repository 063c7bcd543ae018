/*
 * Reduces text and quantities to plain characters for printing. printable_ascii handles bytes
 * below 0x80 itself and sends every decoded code point to fold_code_point. Its output has one byte
 * per character, which is why escpos_fit can cut by bytes. format_qty stands apart and works on
 * numbers.
 */
#include "print/text_layout.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "text/unicode.h"

namespace qzt {

namespace {

// What one code point at or above U+0080 folds to.
std::string_view fold_code_point(char32_t cp) {
  if (cp <= 0x9F) return "";
  if (cp <= 0xFF) {
    switch (cp) {
      case 0xA0:
        return " ";
      case 0xA3:
        return "GBP";
      case 0xB4:
        return "'";
      case 0xB7:
        return "*";
      case 0xC7:
        return "C";
      case 0xD1:
        return "N";
      case 0xD7:
        return "x";
      case 0xDF:
        return "ss";
      case 0xE7:
        return "c";
      case 0xF1:
        return "n";
      // Goes on to the ranges below, which leave gaps for the code points named above, such as
      // 0xC7 and 0xD1.
      default:
        break;
    }
    if (cp >= 0xC0 && cp <= 0xC5) return "A";
    if (cp >= 0xC8 && cp <= 0xCB) return "E";
    if (cp >= 0xCC && cp <= 0xCF) return "I";
    if (cp >= 0xD2 && cp <= 0xD6) return "O";
    if (cp >= 0xD9 && cp <= 0xDC) return "U";
    if (cp >= 0xE0 && cp <= 0xE5) return "a";
    if (cp >= 0xE8 && cp <= 0xEB) return "e";
    if (cp >= 0xEC && cp <= 0xEF) return "i";
    if (cp >= 0xF2 && cp <= 0xF6) return "o";
    if (cp >= 0xF9 && cp <= 0xFC) return "u";
    return "?";
  }
  switch (cp) {
    case 0x2009:
    case 0x202F:
      return " ";
    case 0x2018:
    case 0x2019:
      return "'";
    case 0x2022:
      return "*";
    case 0x2013:
    case 0x2014:
    case 0x2212:
      return "-";
    case 0x201C:
    case 0x201D:
      return "\"";
    case 0x2026:
      return "...";
    case 0x20AC:
      return "EUR";
    default:
      return "?";  // U+FFFD, which stands for an ill-formed sequence, included
  }
}

}  // namespace

std::string printable_ascii(std::string_view text) {
  std::string out;
  // A starting size only: a pound sign takes two bytes in and three out, so the string may grow.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte >= 0x20 && byte < 0x7F) {
        out += static_cast<char>(byte);
      } else if (byte == '\t') {
        out += ' ';
      }
      ++i;
      continue;
    }
    const Utf8Char c = decode_utf8_char(text.substr(i));
    out += fold_code_point(c.code_point);
    // The loop relies on a length of at least 1, for ill-formed bytes too; with 0 it would never
    // end.
    i += c.length;
  }
  return out;
}

// The result points into the folded text, which must outlive it.
std::string_view escpos_fit(std::string_view folded, std::size_t n) { return folded.substr(0, n); }

std::string format_qty(double qty) {
  // The widest fixed form of a double is 309 digits, a sign and ".000".
  char buffer[400];
  // The bound comes first: it keeps the cast within int64_t and turns away infinities and nan. The
  // cast also drops the sign of -0.0.
  if (std::fabs(qty) < 1e15 && std::trunc(qty) == qty) {
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<int64_t>(qty)).ptr;
    return std::string(buffer, end);
  }
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, qty, std::chars_format::fixed, 3).ptr;
  std::string text(buffer, end);
  if (text.find('.') != std::string::npos) {  // not for "inf" or "nan"
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

}  // namespace qzt
