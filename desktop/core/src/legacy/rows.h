// Reading a whole result of the old database before anything is written:
// each row through a reader that answers none for an unreadable row, which
// is skipped. A failure while stepping ends the reading with its text
// (legacy_error_text): a damaged file must never look like one with fewer rows.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "legacy/old_db.h"

namespace qzt {

// The record a reader filled, or none when one of its columns failed.
template <class T>
std::optional<T> row_or_none(DbResult<T> read) {
  if (!read) return std::nullopt;
  return std::move(*read);
}

// The old row's rowid, which the import's queries select as their last
// column: it names a row passed over in the log. A row's reader leaves it
// to this (RowReader(row, kRowidColumns)).
inline constexpr int kRowidColumns = 1;
inline int64_t legacy_rowid(const Statement& row) {
  return row.integer(row.column_count() - 1).value_or(0);
}

template <class T, class Read>
std::expected<std::vector<T>, std::string> read_legacy_rows(Statement& select, Read read) {
  std::vector<T> rows;
  for (;;) {
    auto step = select.step();
    if (!step) return std::unexpected(legacy_error_text(step.error()));
    if (!*step) return rows;
    if (std::optional<T> row = read(select)) rows.push_back(std::move(*row));
  }
}

}  // namespace qzt
