// A table's columns named once, as a tuple of Column entries over the struct
// that holds one row: each column's name, its declaration in the schema, the
// member it is read into and bound from, and its role. An owner's insert,
// its select list and its row reader are made from that list, so a column is
// never placed by a hand-written position; a reader that takes a few of a
// table's columns into a record of its own picks them from the owner's list
// by member (column_as), and a test holds every owner's list to the store.
//
// A member is std::string (text), std::optional<std::string> (text or NULL),
// int64_t (integer), std::optional<int64_t> (integer or NULL) or bool (an
// integer 0 or 1, read back as a flag: true when not 0). A list may mix
// members of a row struct and of its base (a stored sale is a Sale and what
// its row keeps beside it).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "db/row_reader.h"
#include "db/sqlite.h"

namespace qzt {

// stored: a column of the table, inserted and selected; key: a column of
// the table that is inserted but not selected (a select is asked by it);
// numbered: the table's key that SQLite numbers (INTEGER PRIMARY KEY),
// selected and never inserted; joined: selected from a joined row and never
// inserted, with a fallback word where no row joins.
enum class ColumnRole { stored, key, numbered, joined };

// What a column's value may be: text, text or NULL, a signed 64-bit integer
// (a flag included), an integer or NULL.
enum class ValueKind { Text, OptionalText, Integer, OptionalInteger };

template <class Member>
constexpr ValueKind value_kind() {
  if constexpr (std::is_same_v<Member, std::string>) {
    return ValueKind::Text;
  } else if constexpr (std::is_same_v<Member, std::optional<std::string>>) {
    return ValueKind::OptionalText;
  } else if constexpr (std::is_same_v<Member, int64_t> || std::is_same_v<Member, bool>) {
    return ValueKind::Integer;
  } else {
    static_assert(std::is_same_v<Member, std::optional<int64_t>>, "not a column's member type");
    return ValueKind::OptionalInteger;
  }
}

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
constexpr Column<Row, Member> numbered_column(std::string_view name, std::string_view declaration,
                                              Member Row::*member) {
  return {name, declaration, member, ColumnRole::numbered};
}

template <class Row, class Member>
constexpr Column<Row, Member> joined_column(std::string_view name, Member Row::*member,
                                            std::string_view fallback = {}) {
  return {name, {}, member, ColumnRole::joined, fallback};
}

// The entry of `columns` whose member is `member`; a member that no entry
// has does not compile.
template <class Columns, class ListRow, class Member>
consteval Column<ListRow, Member> list_column(const Columns& columns, Member ListRow::*member) {
  std::optional<Column<ListRow, Member>> found;
  auto look = [&](const auto& each) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(each)>, Column<ListRow, Member>>) {
      if (each.member == member) found = each;
    }
  };
  std::apply([&](const auto&... each) { (look(each), ...); }, columns);
  if (!found) throw "the member is no column of the list";
  return *found;
}

// A column of an owner's list (found by its member there) read into `to`, a
// member of the same type of the reader's own record, or into the same
// member of the list's row: as a column of the row the select reads
// (column_as), or as one of a joined row (joined_as).
template <class Columns, class ListRow, class Member, class Row>
consteval Column<Row, Member> column_as(const Columns& columns, Member ListRow::*from,
                                        Member Row::*to) {
  const auto found = list_column(columns, from);
  return {found.name, found.declaration, to, ColumnRole::stored};
}

template <class Columns, class Row, class Member>
consteval Column<Row, Member> column_as(const Columns& columns, Member Row::*member) {
  return column_as(columns, member, member);
}

template <class Columns, class ListRow, class Member, class Row>
consteval Column<Row, Member> joined_as(const Columns& columns, Member ListRow::*from,
                                        Member Row::*to, std::string_view fallback = {}) {
  const auto found = list_column(columns, from);
  return {found.name, found.declaration, to, ColumnRole::joined, fallback};
}

// One of the table's own columns as its owner declares it.
struct DeclaredColumn {
  std::string_view name;
  std::string_view declaration;
  ValueKind kind;
  ColumnRole role;  // stored, key or numbered
};

// Whether a column of the role is one of the table's own (all but joined
// ones), and whether a select of the list reads it (all but key ones).
constexpr bool is_own(ColumnRole role) { return role != ColumnRole::joined; }
constexpr bool is_selected(ColumnRole role) { return role != ColumnRole::key; }

// How many of the list's columns have a role that `counts` takes:
// count_columns(kSaleColumns, is_selected) is the width of its select.
template <class Columns>
constexpr std::size_t count_columns(const Columns& columns, bool (*counts)(ColumnRole)) {
  return std::apply(
      [&](const auto&... each) { return (std::size_t{0} + ... + (counts(each.role) ? 1u : 0u)); },
      columns);
}

// The table's own columns of the list `Columns`, in list order: what a test
// holds to the migrated store and what the SQL backup declares.
template <const auto& Columns>
constexpr std::array<DeclaredColumn, count_columns(Columns, is_own)> declared_columns() {
  std::array<DeclaredColumn, count_columns(Columns, is_own)> out{};
  std::size_t at = 0;
  auto add = [&]<class Row, class Member>(const Column<Row, Member>& each) {
    if (!is_own(each.role)) return;
    out[at++] = {each.name, each.declaration, value_kind<Member>(), each.role};
  };
  std::apply([&](const auto&... each) { (add(each), ...); }, Columns);
  return out;
}

// Whether an insert of the table writes the column: stored and key ones.
constexpr bool is_inserted(ColumnRole role) {
  return role == ColumnRole::stored || role == ColumnRole::key;
}

// The names of the columns an insert writes (stored and key) in list order.
template <class Columns>
std::vector<std::string_view> inserted_names(const Columns& columns) {
  std::vector<std::string_view> out;
  auto add = [&](const auto& each) {
    if (is_inserted(each.role)) out.push_back(each.name);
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

// The select list in list order: a stored or numbered column after `own`
// ("s."), a joined one after `joined` ("o.") and, with a fallback, as
// coalesce(o.name, 'fallback').
template <class Columns>
std::string select_list(const Columns& columns, std::string_view own, std::string_view joined) {
  std::string out;
  auto add = [&](const auto& each) {
    if (!is_selected(each.role)) return;
    if (!out.empty()) out += ", ";
    if (is_own(each.role)) {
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

// Binds the inserted columns of `row` (stored and key) in list order as
// ?1, ?2, ..., as inserted_names() names them.
template <class Row, class Columns>
void bind_inserted(Statement& statement, const Row& row, const Columns& columns) {
  int index = 0;
  auto bind = [&](const auto& each) {
    if (is_inserted(each.role)) {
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
    if (is_selected(each.role)) columns_detail::read_value(read, row.*(each.member));
  };
  std::apply([&](const auto&... each) { (take(each), ...); }, columns);
}

}  // namespace qzt
