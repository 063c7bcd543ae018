/*
 * Turns server JSON records into typed table rows and builds the SQL that stores them, taking
 * column names and bind order from the same column lists so that the two stay in step. A record
 * goes through a row builder, which fills in defaults or answers none, then a bind function and a
 * cached statement. The upsert texts are built once at start-up; the insert texts are built on
 * each call because their table can vary.
 */
#include "catalog/mirror_rows.h"

#include <fmt/format.h>

#include <vector>

#include "catalog/stock.h"
#include "json/json_text.h"
#include "json/strict.h"

namespace qzt {

namespace {

// `insert`, of every column, followed by "ON CONFLICT(id) DO UPDATE SET" of
// every other column to the value the insert brought.
template <class Columns>
std::string upsert_sql(std::string insert, const Columns& columns) {
  // For customers this ends in "SET business_id = excluded.business_id, name = excluded.name,
  // ...". In SQLite, excluded is the row the insert tried to add, so each value is bound only
  // once.
  std::string sql = std::move(insert) + "\nON CONFLICT(id) DO UPDATE SET ";
  bool first = true;
  for (std::string_view name : inserted_names(columns)) {
    // The conflict is on id, so both rows already share it. Since a name is skipped, the comma
    // depends on `first`, not on the position in the list.
    if (name == "id") continue;
    if (!first) sql += ", ";
    first = false;
    sql += fmt::format("{0} = excluded.{0}", name);
  }
  return sql;
}

const std::string kProductUpsert =
    upsert_sql(insert_sql("", kProductsTable, inserted_names(kProductColumns)), kProductColumns);
const std::string kCustomerUpsert =
    upsert_sql(insert_sql("", kCustomersTable, inserted_names(kCustomerColumns)), kCustomerColumns);
const std::string kLocationUpsert =
    upsert_sql(insert_sql("", kLocationsTable, inserted_names(kLocationColumns)), kLocationColumns);

}  // namespace

std::optional<std::string> json_str_field(const nlohmann::json& record, std::string_view name) {
  return json::text_member(record, name);
}

int64_t customer_credit_balance(const nlohmann::json& record) {
  return json::integer_member(record, "credit_balance_minor").value_or(0);
}

bool marked_inactive(const nlohmann::json& record) {
  // An absent or non-boolean flag gives an empty optional, which does not equal false; testing
  // with ! instead would take a missing flag as inactive.
  return json::flag_member(record, "is_active") == false;
}

std::optional<ProductRow> product_row(const nlohmann::json& record, std::string_view business_id,
                                      CategoryKeys keys) {
  auto id = json_str_field(record, "id");
  if (!id) return std::nullopt;
  ProductRow row;
  row.id = std::move(*id);
  row.business_id = std::string(business_id);
  row.name = json_str_field(record, "name").value_or("Unnamed");
  row.category = json_str_field(record, "category_label");
  // An empty label counts as none, so "category_label" "" with "category_name" "Drinks" gives
  // "Drinks". Each later key is read only while the category is still unset.
  if (!row.category) row.category = json_str_field(record, "category_name");
  if (!row.category && keys == CategoryKeys::LabelNameOrCategory) {
    row.category = json_str_field(record, "category");
  }
  row.price_minor = json::integer_member(record, "price_minor").value_or(0);
  if (const nlohmann::json* currency = json::find_member(record, "currency");
      currency != nullptr && currency->is_string()) {
    row.currency = currency->get<std::string>();
  }
  row.sku = json_str_field(record, "sku");
  row.barcode = json_str_field(record, "barcode");
  row.unit_label = json_str_field(record, "unit_label");
  row.track_stock = json::flag_member(record, "track_stock").value_or(false);
  row.available_qty = product_stock(record);
  row.image_thumb_url = json_str_field(record, "image_thumb_url");
  row.is_active = json::flag_member(record, "is_active").value_or(true);
  row.raw_json = json_text(record);
  row.unit = json_str_field(record, "unit").value_or("each");
  // A scale of 1000 stays 1000, while 0, -5 or an absent one gives 1, so the stored scale is at
  // least 1.
  const int64_t scale = json::integer_member(record, "unit_scale").value_or(1);
  row.unit_scale = scale > 0 ? scale : 1;
  return row;
}

void bind_product_row(Statement& statement, const ProductRow& row) {
  bind_inserted(statement, row, kProductColumns);
}

std::optional<CustomerRow> customer_row(const nlohmann::json& record,
                                        std::string_view business_id) {
  auto id = json_str_field(record, "id");
  if (!id) return std::nullopt;
  CustomerRow row;
  row.id = std::move(*id);
  row.business_id = std::string(business_id);
  row.name = json_str_field(record, "name").value_or("");
  row.phone = json_str_field(record, "phone");
  row.credit_balance_minor = customer_credit_balance(record);
  row.credit_limit_minor = json::integer_member(record, "credit_limit_minor");
  return row;
}

void bind_customer_row(Statement& statement, const CustomerRow& row) {
  bind_inserted(statement, row, kCustomerColumns);
}

std::optional<LocationRow> location_row(const nlohmann::json& entry, std::string_view business_id,
                                        int64_t position) {
  auto id = json_str_field(entry, "id");
  std::string type = json_str_field(entry, "type").value_or("");
  // A missing type reads as "" and the entry is still kept; only the exact text "receivable" drops
  // it.
  if (!id || type == "receivable") return std::nullopt;
  LocationRow row;
  row.id = std::move(*id);
  row.business_id = std::string(business_id);
  row.type = std::move(type);
  row.label = json_str_field(entry, "label").value_or("");
  row.currency = json_str_field(entry, "currency").value_or("");
  row.balance_minor = json::integer_member(entry, "balance_minor").value_or(0);
  row.branch_id = json_str_field(entry, "branch_id");
  row.sort_order = position;
  return row;
}

void bind_location_row(Statement& statement, const LocationRow& row) {
  bind_inserted(statement, row, kLocationColumns);
}

std::string product_insert_sql(std::string_view table) {
  return insert_sql("", table, inserted_names(kProductColumns));
}
std::string customer_insert_sql(std::string_view table) {
  return insert_sql("", table, inserted_names(kCustomerColumns));
}
std::string location_insert_sql(std::string_view table) {
  return insert_sql("", table, inserted_names(kLocationColumns));
}

// The view points into a string that lives until the program ends, so a caller need not copy it.
std::string_view product_upsert_sql() { return kProductUpsert; }
std::string_view customer_upsert_sql() { return kCustomerUpsert; }
std::string_view location_upsert_sql() { return kLocationUpsert; }

// An inactive product is stored with is_active 0, not deleted as an inactive customer is. The
// upsert also overwrites available_qty, so an earlier lowering of the stored stock gives way to
// the record's figure.
DbResult<> upsert_product_json(Db& db, std::string_view business_id, const nlohmann::json& record) {
  auto row = product_row(record, business_id, CategoryKeys::LabelNameOrCategory);
  if (!row) return {};
  auto upsert = db.cached(kProductUpsert);
  if (!upsert) return std::unexpected(upsert.error());
  bind_product_row(*upsert, *row);
  return upsert->run();
}

DbResult<> upsert_customer_json(Db& db, std::string_view business_id,
                                const nlohmann::json& record) {
  auto row = customer_row(record, business_id);
  if (!row) return {};
  // The row is built before this test because the delete needs its id. The delete also matches the
  // business, so a row with that id under another business stays, and finding no row is still a
  // success.
  if (marked_inactive(record)) {
    auto remove = db.cached("DELETE FROM customers WHERE business_id = ?1 AND id = ?2");
    if (!remove) return std::unexpected(remove.error());
    return remove->bind(1, business_id).bind(2, row->id).run();
  }
  auto upsert = db.cached(kCustomerUpsert);
  if (!upsert) return std::unexpected(upsert.error());
  bind_customer_row(*upsert, *row);
  return upsert->run();
}

}  // namespace qzt
