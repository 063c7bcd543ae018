#include "backup/literals.h"

#include <charconv>

namespace qzt {

void append_text_literal(std::string& out, std::string_view text) {
  out.push_back('\'');
  for (char c : text) {
    if (c == '\0') continue;
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
}

void append_integer_literal(std::string& out, int64_t value) {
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
