// Reading an accepted INSERT of an SQL backup text into its values, so
// that the import binds them to a statement of its own and never runs the
// file's text. The one form taken:
//
//   INSERT [OR REPLACE] INTO t [(c, ...)] VALUES (v, ...)[, (v, ...)]...
//
// where t is the checked table, each c one of the columns the export writes
// for t (case-insensitive, each at most once; without a list, all of them in
// the export's order), and each v a literal of its column's kind: a text in
// single quotes ('' for a quote), NULL, or a decimal integer in the signed
// 64-bit range. Keywords are case-insensitive; SQL white space (space, tab,
// line feed, carriage return, form feed) may stand between the parts.
// Anything else (a function, a subquery, a real number, a blob, a name in
// quotes, more text after the values) is refused with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backup/check.h"
#include "backup/tables.h"

namespace qzt {

// NULL, a text or an integer.
using SqlValue = std::variant<std::monostate, std::string, int64_t>;

struct ParsedInsert {
  const BackupTable* table = nullptr;
  bool or_replace = false;
  // Indexes into table->columns, in the statement's order.
  std::vector<std::size_t> columns;
  // One value per column in each row, each of its column's kind.
  std::vector<std::vector<SqlValue>> rows;

  // The position of a column in `columns`, or npos when it is left out.
  std::size_t find(std::string_view column) const;
};

// The INSERT the checker accepted, or the reason it is not of the form
// above. A column of kind text or integer that has no default must be
// named: its default (NULL) does not fit its kind.
std::expected<ParsedInsert, std::string> parse_insert(std::string_view statement,
                                                      const CheckedStatement& checked);

}  // namespace qzt
