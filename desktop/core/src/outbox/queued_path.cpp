#include "outbox/queued_path.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "text/ascii.h"
#include "text/unicode.h"

namespace qzt {

namespace {

// A byte that an id may not hold: no escape of it is sent, since it would
// change the segments or reach the server as a control character.
bool forbidden_in_id(int byte) {
  return byte == '/' || byte == '\\' || byte < 0x20 || byte == 0x7F;
}

// A byte that an escape may not stand for: those, and "." (which an id
// holds as it stands), so that no escape can hide a dot segment.
bool forbidden_escape(int byte) { return byte == '.' || forbidden_in_id(byte); }

// Characters and escapes, one code point at a time.
bool characters_allowed(std::string_view path) {
  if (!is_valid_utf8(path)) return false;
  if (path.find("://") != std::string_view::npos) return false;
  for (size_t i = 0; i < path.size();) {
    const Utf8Char c = decode_utf8_char(path.substr(i));
    const auto cp = static_cast<UChar32>(c.code_point);
    if (cp == '?' || cp == '#' || cp == '\\' || cp == '@') return false;
    if (u_charType(cp) == U_CONTROL_CHAR || u_isUWhiteSpace(cp)) return false;
    if (cp == '%') {
      if (i + 2 >= path.size()) return false;
      const int high = hex_digit_value(path[i + 1]);
      const int low = hex_digit_value(path[i + 2]);
      if (high < 0 || low < 0 || forbidden_escape(high * 16 + low)) return false;
      i += 3;
      continue;
    }
    i += c.length;
  }
  return true;
}

bool segments_allowed(std::string_view path) {
  std::string_view rest = path.substr(1);
  if (rest.empty()) return false;  // "/" names no resource
  while (true) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;  // the last segment
    if (segment.empty()) return false;
    rest.remove_prefix(slash + 1);
    if (rest.empty()) return true;  // one trailing "/"
  }
}

}  // namespace

bool is_queueable_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  return characters_allowed(path) && segments_allowed(path);
}

std::optional<std::string> path_segment(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return std::nullopt;
  std::string out;
  out.reserve(id.size());
  for (const char ch : id) {
    const auto byte = static_cast<unsigned char>(ch);
    if (forbidden_in_id(byte)) return std::nullopt;
    if (is_url_unreserved(ch)) {
      out.push_back(ch);
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

bool is_path_segment(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_url_unreserved(text[i])) continue;
    if (text[i] != '%' || i + 2 >= text.size() || !is_hex_digit(text[i + 1]) ||
        !is_hex_digit(text[i + 2])) {
      return false;
    }
    i += 2;
  }
  return is_queueable_path("/" + std::string(text));
}

}  // namespace qzt
