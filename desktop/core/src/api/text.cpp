/*
 * Both functions walk UTF-8 with ICU's macros, which move an index past one character and give a
 * negative code point for an ill-formed sequence. Trimming stops at such a sequence, while the
 * lossy copy puts U+FFFD in its place. Neither keeps state, and the trimmed view still points into
 * the caller's bytes.
 */
#include "api/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <climits>
#include <cstdint>

namespace qzt::api {

std::string_view trim_white_space(std::string_view text) {
  if (text.size() > INT32_MAX) return text;  // beyond ICU's index range; never that long here
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  auto length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  int32_t end = length;
  // Bounded by `start`, so a text of white space only, used up by the first loop, gives an empty
  // view.
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(s, start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::string lossy_utf8(std::string_view bytes) {
  if (bytes.size() > INT32_MAX) return std::string(bytes);  // as above
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  auto length = static_cast<int32_t>(bytes.size());
  std::string out;
  out.reserve(bytes.size());
  int32_t i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  return out;
}

}  // namespace qzt::api
