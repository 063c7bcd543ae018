/*
 * Sorts one statement of a backup text into skipped, accepted or refused by its opening words. The
 * upper-cased head is compared with the transaction words and then with three prefixes; after a
 * matching prefix the table's name is read from the statement itself and looked up.
 */
#include "backup/check.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <array>

#include "text/unicode.h"

namespace qzt {

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The offset of the first character at or after `from` that is not Unicode
// white space.
std::size_t skip_white_space(std::string_view text, std::size_t from) {
  while (from < text.size()) {
    const Utf8Char c = decode_utf8_char(text.substr(from));
    if (!c.valid || !u_isUWhiteSpace(static_cast<UChar32>(c.code_point))) break;
    from += c.length;
  }
  return from;
}

}  // namespace

std::expected<std::optional<CheckedStatement>, std::string> check_statement(
    std::string_view statement) {
  // Every word compared is in the first 32 bytes.
  const std::string upper = ascii_upper(statement.substr(0, 32));
  if (statement.size() <= upper.size() &&
      (upper == "BEGIN" || upper == "BEGIN TRANSACTION" || upper == "COMMIT" || upper == "END")) {
    return std::nullopt;
  }
  // The longest prefix has 27 bytes and so fits in the 32 that were upper-cased; a form longer
  // than that would never match.
  static constexpr std::array<std::pair<std::string_view, StatementForm>, 3> kForms = {{
      {"CREATE TABLE IF NOT EXISTS ", StatementForm::CreateTable},
      {"INSERT OR REPLACE INTO ", StatementForm::InsertOrReplace},
      {"INSERT INTO ", StatementForm::Insert},
  }};
  for (const auto& [prefix, form] : kForms) {
    if (!std::string_view(upper).starts_with(prefix)) continue;
    // The offset belongs to the upper-cased copy but is used in the original, which relies on
    // ascii_upper keeping each byte in its place.
    const std::size_t start = skip_white_space(statement, prefix.size());
    std::size_t end = start;
    while (end < statement.size() && is_name_char(statement[end])) ++end;
    // In "INSERT INTO sales (" the name runs from offset 12 to 17. A quoted name ends the run at
    // once and is looked up as the empty name.
    const std::string name = ascii_lower(statement.substr(start, end - start));
    const BackupTable* table = find_backup_table(name);
    if (!table)
      return std::unexpected(fmt::format("Backup file references unknown table '{}'.", name));
    return CheckedStatement{form, table, end};
  }
  return std::unexpected("Refused unsafe SQL statement in backup file: " +
                         std::string(cut_code_points(statement, 80)));
}

}  // namespace qzt
