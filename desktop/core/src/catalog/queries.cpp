/*
 * Answers the catalog's read queries by turning rows of the mirror tables into the records that
 * callers get. Each select is built from a table's column list and its rows are decoded with that
 * same list, so the positions in the SQL and in the reader stay in step. A decoded row is then
 * moved into its record field by field, and static_asserts stop the build when a record's keys no
 * longer match the stored columns. Errors in preparing, running or decoding go back to the caller.
 */
#include "catalog/queries.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "catalog/mirror_rows.h"
#include "db/row_reader.h"

namespace qzt {

namespace {

// The records' columns in their key order: the list's stored columns.
const std::string kProductSelect = "SELECT " + select_list(kProductColumns, "", "") + "\n";

// `statement` must come from a select made from the same `columns`, as the values are taken by
// position. The row is handed out through finish, which answers an error in its place if the
// reading went wrong.
template <class Row, class Columns>
DbResult<Row> read_row(const Statement& statement, const Columns& columns) {
  RowReader read(statement);
  Row row;
  read_selected(read, row, columns);
  return read.finish(std::move(row));
}

// Each record's keys are the columns its select reads, in order, so a row's
// members go to the record's fields of the same names.
template <class Columns, class Record>
constexpr bool keys_are_selected_columns(const Columns& columns, const Record& record) {
  // Room for 32 stored columns. This runs in constant expressions, where writing past the end of
  // the array fails to compile.
  std::string_view selected[32]{};
  std::size_t n = 0;
  std::apply(
      [&](const auto&... each) {
        ((each.role == ColumnRole::stored ? void(selected[n++] = each.name) : void()), ...);
      },
      columns);
  std::size_t k = 0;
  bool same = true;
  // The && stops both the comparing and the counting at the first key that differs.
  std::apply([&](const auto&... field) { ((same = same && field.name == selected[k++]), ...); },
             record.fields);
  // The count catches a record with too few keys: 4 that match against 5 stored columns leave k at
  // 4, and the answer is false.
  return same && k == n;
}
static_assert(keys_are_selected_columns(kProductColumns, json_record(json::of<Product>{})));
static_assert(keys_are_selected_columns(kCustomerColumns, json_record(json::of<Customer>{})));
static_assert(keys_are_selected_columns(kLocationColumns, json_record(json::of<MoneyLocation>{})));

// Moves the texts out of the row, so the caller must not read them from it afterwards.
Product product_of(ProductRow&& row) {
  return Product{.id = std::move(row.id),
                 .name = std::move(row.name),
                 .category = std::move(row.category),
                 .price_minor = row.price_minor,
                 .currency = std::move(row.currency),
                 .sku = std::move(row.sku),
                 .barcode = std::move(row.barcode),
                 .unit_label = std::move(row.unit_label),
                 .track_stock = row.track_stock,
                 .available_qty = row.available_qty,
                 .image_thumb_url = std::move(row.image_thumb_url),
                 .unit = std::move(row.unit),
                 .unit_scale = row.unit_scale};
}

DbResult<MoneyLocation> map_location_row(const Statement& statement) {
  auto row = read_row<LocationRow>(statement, kLocationColumns);
  if (!row) return std::unexpected(std::move(row.error()));
  return MoneyLocation{.id = std::move(row->id),
                       .type = std::move(row->type),
                       .label = std::move(row->label),
                       .currency = std::move(row->currency),
                       .balance_minor = row->balance_minor};
}

DbResult<Customer> map_customer_row(const Statement& statement) {
  auto row = read_row<CustomerRow>(statement, kCustomerColumns);
  if (!row) return std::unexpected(std::move(row.error()));
  return Customer{.id = std::move(row->id),
                  .name = std::move(row->name),
                  .phone = std::move(row->phone),
                  .credit_balance_minor = row->credit_balance_minor};
}

}  // namespace

// Copies no text: the row is a local that is given up to product_of once the error case is out of
// the way.
DbResult<Product> map_product_row(const Statement& statement) {
  auto row = read_row<ProductRow>(statement, kProductColumns);
  if (!row) return std::unexpected(std::move(row.error()));
  return product_of(std::move(*row));
}

DbResult<std::optional<Product>> product_by_id(Db& db, std::string_view business_id,
                                               std::string_view product_id) {
  // The is_active test is part of the lookup, so a product that was switched off answers none,
  // just like an unknown id.
  static const std::string sql =
      kProductSelect + "FROM products WHERE business_id = ?1 AND id = ?2 AND is_active = 1";
  auto select = db.cached(sql);
  if (!select) return std::unexpected(select.error());
  select->bind(1, business_id).bind(2, product_id);
  return first_row<Product>(*select, map_product_row);
}

DbResult<std::vector<Product>> list_products(Db& db, std::string_view business_id) {
  // Products whose folded category and name are both equal have no further sort key, so their
  // order among themselves is not fixed.
  static const std::string sql = kProductSelect +
                                 "FROM products WHERE business_id = ?1 AND is_active = 1\n"
                                 "ORDER BY lower(coalesce(category, '')), lower(name)";
  return select_rows<Product>(db, sql, business_id, map_product_row);
}

DbResult<std::vector<Customer>> list_customers(Db& db, std::string_view business_id) {
  static const std::string sql = "SELECT " + select_list(kCustomerColumns, "", "") +
                                 " FROM customers WHERE business_id = ?1 ORDER BY lower(name)";
  return select_rows<Customer>(db, sql, business_id, map_customer_row);
}

DbResult<std::vector<MoneyLocation>> list_money_locations(Db& db, std::string_view business_id) {
  static const std::string sql = "SELECT " + select_list(kLocationColumns, "", "") +
                                 " FROM money_locations\n"
                                 "WHERE business_id = ?1 ORDER BY sort_order";
  return select_rows<MoneyLocation>(db, sql, business_id, map_location_row);
}

}  // namespace qzt
