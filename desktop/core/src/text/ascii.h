// Byte classes of ASCII text: ids, file name extensions, hex keys and URL
// path segments. Bytes at and above 0x80 belong to none of them.
#pragma once

namespace qzt {

// A-Z, a-z, 0-9.
constexpr bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// 0-9, a-f, A-F.
constexpr bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a hex digit (0 to 15); -1 for any other byte.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The unreserved characters of a URL (RFC 3986): A-Z a-z 0-9 - . _ ~, the
// ones a path segment carries without a %-escape.
constexpr bool is_url_unreserved(char c) {
  return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace qzt
