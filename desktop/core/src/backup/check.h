// Checking one split statement of an SQL backup text before anything runs:
// it must be a transaction statement (skipped) or begin with one of the
// three allowed forms and name one of the ten known tables.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "backup/tables.h"

namespace qzt {

enum class StatementForm { CreateTable, InsertOrReplace, Insert };

struct CheckedStatement {
  StatementForm form;
  const BackupTable* table;
  std::size_t after_name;  // offset of what follows the table's name
};

// Compared with ASCII letters in upper case: "BEGIN", "BEGIN TRANSACTION",
// "COMMIT" and "END" exactly give none (skipped). A statement that begins
// with "CREATE TABLE IF NOT EXISTS ", "INSERT OR REPLACE INTO " or "INSERT
// INTO " (one space between the words) is checked for its table: after
// further white space, the longest run of ASCII letters, digits and "_",
// lower-cased, must name a known table, else "Backup file references
// unknown table '{name}'.". Anything else is "Refused unsafe SQL statement
// in backup file: {its first 80 characters}". Only the form and the table
// are looked at here.
std::expected<std::optional<CheckedStatement>, std::string> check_statement(
    std::string_view statement);

}  // namespace qzt
