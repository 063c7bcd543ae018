#include "backup/split.h"

#include "text/unicode.h"

namespace qzt {

namespace {

void end_statement(std::string& buffer, std::vector<std::string>& out) {
  const std::string_view trimmed = trim_white_space(buffer);
  if (!trimmed.empty()) out.emplace_back(trimmed);
  buffer.clear();
}

}  // namespace

std::vector<std::string> split_sql_statements(std::string_view text) {
  // The characters that matter are ASCII, and no byte of a longer UTF-8
  // sequence is ASCII, so the text can be read byte by byte.
  std::vector<std::string> out;
  std::string buffer;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      buffer.push_back(c);
      if (c != '\'') continue;
      if (i + 1 < text.size() && text[i + 1] == '\'') {
        buffer.push_back('\'');
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      const std::size_t line_end = text.find('\n', i + 2);
      if (line_end == std::string_view::npos) break;
      i = line_end;
      continue;
    }
    if (c == ';') {
      end_statement(buffer, out);
      continue;
    }
    if (c == '\'') quoted = true;
    buffer.push_back(c);
  }
  end_statement(buffer, out);
  return out;
}

}  // namespace qzt
