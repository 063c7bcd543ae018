// How the SQL backup file writes each value: texts in single quotes with
// every NUL removed and every "'" doubled (nothing else escaped), NULL as
// the four capital letters, integers in plain signed decimal. No value is
// ever written as a real number or a blob. None of these can fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qzt {

std::string sql_text_literal(std::string_view text);
std::string sql_nullable_text_literal(const std::optional<std::string>& text);
std::string sql_nullable_integer_literal(std::optional<int64_t> value);

// The same, appended to `out` (the export builds its whole text this way).
void append_text_literal(std::string& out, std::string_view text);
void append_integer_literal(std::string& out, int64_t value);

}  // namespace qzt
