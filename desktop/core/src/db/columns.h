// A table's columns named once, as a tuple of Column entries over the struct
// that holds one row: each column's name, its declaration in the schema, the
// member it is read into and bound from, and its role. An owner's insert,
// its select list and its row reader are made from that list, so a column is
// never placed by a hand-written position.
//
// A member is std::string (text), std::optional<std::string> (text or NULL),
// int64_t (integer), std::optional<int64_t> (integer or NULL) or bool (an
// integer 0 or 1, read back as a flag: true when not 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/row_reader.h"
#include "db/sqlite.h"

namespace qzt {

// stored: a column of the table, inserted and selected; key: a column of
// the table that is inserted but not selected (a select is asked by it);
// joined: selected from a joined row and never inserted, with a fallback
// word where no row joins.
enum class ColumnRole { stored, key, joined };

template <class Row, class Member>
struct Column {
  std::string_view name;
  std::string_view declaration;  // as the schema declares it: "TEXT NOT NULL", ...
  Member Row::*member;
  ColumnRole role = ColumnRole::stored;
  std::string_view fallback{};  // of a joined column, when not empty
};

template <class Row, class Member>
constexpr Column<Row, Member> column(std::string_view name, std::string_view declaration,
                                     Member Row::*member) {
  return {name, declaration, member, ColumnRole::stored};
}

template <class Row, class Member>
constexpr Column<Row, Member> key_column(std::string_view name, std::string_view declaration,
                                         Member Row::*member) {
  return {name, declaration, member, ColumnRole::key};
}

template <class Row, class Member>
constexpr Column<Row, Member> joined_column(std::string_view name, Member Row::*member,
                                            std::string_view fallback = {}) {
  return {name, {}, member, ColumnRole::joined, fallback};
}

// The names of the table's own columns (stored and key) in list order.
template <class Columns>
std::vector<std::string_view> inserted_names(const Columns& columns) {
  std::vector<std::string_view> out;
  auto add = [&](const auto& each) {
    if (each.role != ColumnRole::joined) out.push_back(each.name);
  };
  std::apply([&](const auto&... each) { (add(each), ...); }, columns);
  return out;
}

// The position of the named column among inserted_names() (from 0): the
// parameter ?position+1 of an insert of the list, the column position+1 of
// a select of "rowid, " and those names. The name must be in the list.
template <class Columns>
int inserted_position(const Columns& columns, std::string_view name) {
  const std::vector<std::string_view> names = inserted_names(columns);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// How many columns a select of the list reads (stored and joined).
template <class Columns>
constexpr std::size_t selected_count(const Columns& columns) {
  return std::apply(
      [](const auto&... each) {
        return (std::size_t{0} + ... + (each.role != ColumnRole::key ? 1u : 0u));
      },
      columns);
}

// The select list in list order: a stored column after `own` ("s."), a
// joined one after `joined` ("o.") and, with a fallback, as
// coalesce(o.name, 'fallback').
template <class Columns>
std::string select_list(const Columns& columns, std::string_view own, std::string_view joined) {
  std::string out;
  auto add = [&](const auto& each) {
    if (each.role == ColumnRole::key) return;
    if (!out.empty()) out += ", ";
    if (each.role == ColumnRole::stored) {
      out += own;
      out += each.name;
    } else if (each.fallback.empty()) {
      out += joined;
      out += each.name;
    } else {
      out += "coalesce(";
      out += joined;
      out += each.name;
      out += ", '";
      out += each.fallback;
      out += "')";
    }
  };
  std::apply([&](const auto&... each) { (add(each), ...); }, columns);
  return out;
}

// "INSERT {verb}INTO {table} (the names) VALUES (?1, ...)"; `verb` is
// empty, "OR IGNORE " or "OR REPLACE ".
std::string insert_sql(std::string_view verb, std::string_view table,
                       std::span<const std::string_view> names);

// The same insert of `picked` when each name is one of `own` (the table's
// own columns, inserted_names()), else none: for an import that names its
// columns.
std::optional<std::string> checked_insert_sql(std::string_view verb, std::string_view table,
                                              std::span<const std::string_view> own,
                                              std::span<const std::string_view> picked);

namespace columns_detail {

inline void bind_value(Statement& statement, int index, const std::string& value) {
  statement.bind(index, value);
}
inline void bind_value(Statement& statement, int index, const std::optional<std::string>& value) {
  statement.bind(index, value);
}
inline void bind_value(Statement& statement, int index, int64_t value) {
  statement.bind(index, value);
}
inline void bind_value(Statement& statement, int index, const std::optional<int64_t>& value) {
  statement.bind(index, value);
}
inline void bind_value(Statement& statement, int index, bool value) {
  statement.bind(index, int64_t{value ? 1 : 0});
}

inline void read_value(RowReader& read, std::string& out) { out = read.text(); }
inline void read_value(RowReader& read, std::optional<std::string>& out) {
  out = read.optional_text();
}
inline void read_value(RowReader& read, int64_t& out) { out = read.integer(); }
inline void read_value(RowReader& read, std::optional<int64_t>& out) {
  out = read.optional_integer();
}
inline void read_value(RowReader& read, bool& out) { out = read.flag(); }

}  // namespace columns_detail

// Binds the table's own columns of `row` (stored and key) in list order as
// ?1, ?2, ..., as inserted_names() names them.
template <class Row, class Columns>
void bind_inserted(Statement& statement, const Row& row, const Columns& columns) {
  int index = 0;
  auto bind = [&](const auto& each) {
    if (each.role != ColumnRole::joined) {
      columns_detail::bind_value(statement, ++index, row.*(each.member));
    }
  };
  std::apply([&](const auto&... each) { (bind(each), ...); }, columns);
}

// Runs `sql`, an insert of inserted_names(columns), for `row`.
template <class Row, class Columns>
DbResult<> insert_row(Db& db, const std::string& sql, const Row& row, const Columns& columns) {
  auto insert = db.cached(sql);
  if (!insert) return std::unexpected(insert.error());
  bind_inserted(*insert, row, columns);
  return insert->run();
}

// Reads the selected columns in list order from the reader's position into
// `row`; key columns keep the row's value.
template <class Row, class Columns>
void read_selected(RowReader& read, Row& row, const Columns& columns) {
  auto take = [&](const auto& each) {
    if (each.role != ColumnRole::key) columns_detail::read_value(read, row.*(each.member));
  };
  std::apply([&](const auto&... each) { (take(each), ...); }, columns);
}

}  // namespace qzt
