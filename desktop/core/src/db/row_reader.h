// Reading a result row by position, the rule of the catalog's, the outbox's
// and the till's queries: column by column from 0, each column as required
// text, optional text, integer, optional integer or flag, with the storage
// class checked and nothing converted. The first failure is kept and later
// reads give empty values, so a record is filled in one pass and checked
// once at the end. A reader takes every column of its row, but the ones at
// its end that the caller reads itself (`trailing`): a row read short, which
// leaves the reads after a missed column one column off, fails the check of
// finish() where the checks are on (invariant.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.h"

namespace qzt {

class RowReader {
 public:
  explicit RowReader(const Statement& row, [[maybe_unused]] int trailing = 0) : row_(&row) {
#if QZT_CHECKS
    trailing_ = trailing;
#endif
  }

  std::string text() { return take(row_->text(next_++)); }
  std::optional<std::string> optional_text() { return take(row_->optional_text(next_++)); }
  int64_t integer() { return take(row_->integer(next_++)); }
  std::optional<int64_t> optional_integer() { return take(row_->optional_integer(next_++)); }
  bool flag() { return take(row_->flag(next_++)); }

  // The record, or the first failure of its columns.
  template <class T>
  DbResult<T> finish(T record) {
#if QZT_CHECKS
    QZT_ASSERT(error_ || next_ + trailing_ == row_->column_count(),
               "a row reader reads every column of its row");
#endif
    if (error_) return std::unexpected(std::move(*error_));
    return record;
  }

 private:
  template <class T>
  T take(DbResult<T> value) {
    if (value) return std::move(*value);
    if (!error_) error_ = std::move(value.error());
    return T{};
  }

  const Statement* row_;
  int next_ = 0;
  std::optional<DbError> error_;
#if QZT_CHECKS
  int trailing_ = 0;
#endif
};

// Steps `select` to its end, mapping each row with `map`; the first failure
// of a step or a row fails the whole list.
template <class T, class Map>
DbResult<std::vector<T>> collect_rows(Statement& select, Map map) {
  std::vector<T> out;
  for (;;) {
    auto row = select.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    auto record = map(select);
    if (!record) return std::unexpected(record.error());
    out.push_back(std::move(*record));
  }
}

// Steps `select` once: none when it gives no row, else that row mapped with
// `map`.
template <class T, class Map>
DbResult<std::optional<T>> first_row(Statement& select, Map map) {
  auto row = select.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<T>();
  auto record = map(select);
  if (!record) return std::unexpected(record.error());
  return std::optional<T>(std::move(*record));
}

// Takes `sql` from the connection's cache, binds `first` as ?1 (the business
// id of most queries) and maps every row with `map`, as collect_rows() does.
template <class T, class Map>
DbResult<std::vector<T>> select_rows(Db& db, std::string_view sql, std::string_view first,
                                     Map map) {
  auto select = db.cached(sql);
  if (!select) return std::unexpected(select.error());
  select->bind(1, first);
  return collect_rows<T>(*select, map);
}

}  // namespace qzt
