/*
 * Writes values as SQL literals, either onto the end of a growing text or as a string of their
 * own. The string forms build on the append forms and add NULL for an absent value.
 */
#include "backup/literals.h"

#include <charconv>
#include <cstring>

namespace qzt {

void append_text_literal(std::string& out, std::string_view text) {
  out.push_back('\'');
  if (text.empty() || std::memchr(text.data(), '\0', text.size()) == nullptr) {
    // The usual text: copied in runs between its quotes.
    while (!text.empty()) {
      const auto* quote =
          static_cast<const char*>(std::memchr(text.data(), '\'', text.size()));
      if (!quote) break;
      // The run includes the quote, and the push below doubles it: it's is copied as it', then ',
      // then s.
      const auto run = static_cast<std::size_t>(quote - text.data()) + 1;
      out.append(text.data(), run);
      out.push_back('\'');
      text.remove_prefix(run);
    }
    out.append(text);
  } else {
    // NUL characters are left out, so this path goes character by character.
    for (char c : text) {
      if (c == '\0') continue;
      if (c == '\'') out.push_back('\'');
      out.push_back(c);
    }
  }
  out.push_back('\'');
}

void append_integer_literal(std::string& out, int64_t value) {
  // The longest int64_t, its minimum, takes 20 characters, so to_chars cannot run out of room.
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

std::string sql_text_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_text_literal(out, text);
  return out;
}

std::string sql_nullable_text_literal(const std::optional<std::string>& text) {
  return text ? sql_text_literal(*text) : std::string("NULL");
}

std::string sql_nullable_integer_literal(std::optional<int64_t> value) {
  if (!value) return "NULL";
  std::string out;
  append_integer_literal(out, *value);
  return out;
}

}  // namespace qzt
