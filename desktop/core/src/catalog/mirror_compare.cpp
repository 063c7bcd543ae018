#include "catalog/mirror_compare.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string_view>
#include <tuple>

#include "catalog/mirror_rows.h"
#include "db/columns.h"
#include "outbox/outbox.h"

namespace qzt {

namespace {

// Whether the stored value at `column` is the one a row's member binds: the
// same storage class and value, NULL for none.
bool stored_is(const Statement& stored, int column, std::string_view value) {
  auto text = stored.text_view(column);
  return text && *text == value;
}
bool stored_is(const Statement& stored, int column, int64_t value) {
  auto integer = stored.integer(column);
  return integer && *integer == value;
}
bool stored_is(const Statement& stored, int column, bool value) {
  return stored_is(stored, column, int64_t{value ? 1 : 0});
}
template <class T>
bool stored_is(const Statement& stored, int column, const std::optional<T>& value) {
  if (!value) return sqlite3_column_type(stored.handle(), column) == SQLITE_NULL;
  return stored_is(stored, column, *value);
}

// A mirror table as the reading selects and compares it: "rowid" and the
// list's columns in order, so the list's column i is the select's i + 1.
template <class Columns>
struct TableShape {
  std::string_view table;
  const Columns& columns;

  std::string select() const {
    return fmt::format("SELECT rowid, {} FROM {} WHERE rowid > ?1 ORDER BY rowid LIMIT ?2",
                       fmt::join(inserted_names(columns), ", "), table);
  }
  int column_of(std::string_view name) const { return inserted_position(columns, name) + 1; }

  // Whether every column of the stored row holds what `row` binds; the
  // column `any_integer`, when given, only has to hold an integer.
  template <class Row>
  bool same(const Statement& stored, const Row& row, int any_integer = -1) const {
    int column = 0;
    bool same = true;
    auto compare = [&](const auto& each) {
      ++column;
      if (!same) return;
      same = column == any_integer ? stored.integer(column).has_value()
                                   : stored_is(stored, column, row.*(each.member));
    };
    std::apply([&](const auto&... each) { (compare(each), ...); }, columns);
    return same;
  }
};

template <class Columns>
TableShape<Columns> shape(std::string_view table, const Columns& columns) {
  return {table, columns};
}

// Reads up to `budget` stored rows of the table after the last one read, in
// rowid order, comparing each with the pulled row of its id; `note` sees
// each row found as it is.
template <class Columns, class List, class Same, class Note>
DbResult<> read_rows(Db& db, const TableShape<Columns>& table, const List& rows,
                     TableReading& reading, int64_t budget, Same same, Note note) {
  if (reading.seen.empty()) reading.seen.assign(rows.size(), Seen::Not);
  static const std::string sql = table.select();
  static const int id_column = table.column_of("id");
  auto select = db.cached(sql);
  if (!select) return std::unexpected(select.error());
  select->bind(1, reading.after).bind(2, budget);
  int64_t read = 0;
  typename List::Row scratch;
  for (;; ++read) {
    auto step = select->step();
    if (!step) return std::unexpected(step.error());
    if (!*step) break;
    auto rowid = select->integer(0);
    if (!rowid) return std::unexpected(rowid.error());
    reading.after = *rowid;
    auto id = select->text_view(id_column);
    std::optional<size_t> at = id ? rows.find(*id) : std::nullopt;
    if (!at) {
      reading.stale.push_back({*rowid, id ? std::optional<std::string>(*id) : std::nullopt});
      continue;
    }
    const bool kept = same(*select, rows.row(*at, scratch));
    reading.seen[*at] = kept ? Seen::Same : Seen::Differs;
    if (kept) note(*select, *at);
  }
  if (read < budget) reading.done = true;
  return {};
}

}  // namespace

DbResult<bool> read_mirror(Db& db, const PreparedPull& pull, MirrorReading& reading,
                           int64_t budget) {
  auto newest = newest_outbox_id(db);
  if (!newest) return std::unexpected(newest.error());
  if (reading.stock.empty()) {
    reading.stock.assign(pull.products.size(), 0);
    reading.outbox_after.assign(pull.products.size(), 0);
  }
  auto none = [](const Statement&, size_t) {};
  DbResult<> read;
  if (!reading.products.done) {
    static const auto products = shape(kProductsTable, kProductColumns);
    static const int stock_column = products.column_of("available_qty");
    read = read_rows(
        db, products, pull.products, reading.products, budget,
        [&](const Statement& stored, const ProductRow& row) {
          return products.same(stored, row, row.track_stock ? stock_column : -1);
        },
        [&](const Statement& stored, size_t at) {
          reading.stock[at] = stored.integer(stock_column).value_or(0);
          reading.outbox_after[at] = *newest;
          if (pull.products.track_stock(at) &&
              reading.stock[at] != pull.products.available_qty(at)) {
            reading.stock_differs.push_back(at);
          }
        });
  } else if (!reading.locations.done) {
    static const auto locations = shape(kLocationsTable, kLocationColumns);
    read = read_rows(
        db, locations, pull.locations, reading.locations, budget,
        [&](const Statement& stored, const LocationRow& row) {
          return locations.same(stored, row);
        },
        none);
  } else if (!reading.customers.done) {
    static const auto customers = shape(kCustomersTable, kCustomerColumns);
    read = read_rows(
        db, customers, pull.customers, reading.customers, budget,
        [&](const Statement& stored, const CustomerRow& row) {
          return customers.same(stored, row);
        },
        none);
  }
  if (!read) return std::unexpected(read.error());
  return reading.products.done && reading.locations.done && reading.customers.done;
}

}  // namespace qzt
