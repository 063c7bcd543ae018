#include "catalog/mirror_rows.h"

#include "catalog/stock.h"
#include "json/json_text.h"
#include "json/strict.h"

namespace qzt {

namespace {

constexpr std::string_view kProductValues =
    "INSERT INTO products (id, business_id, name, category, price_minor, currency, sku, barcode,"
    " unit_label, track_stock, available_qty, image_thumb_url, is_active, raw_json, unit,"
    " unit_scale)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";

constexpr std::string_view kCustomerValues =
    "INSERT INTO customers (id, business_id, name, phone, credit_balance_minor,"
    " credit_limit_minor)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

const std::string kProductUpsert = std::string(kProductValues) +
                                   "\nON CONFLICT(id) DO UPDATE SET business_id = excluded.business_id,"
                                   " name = excluded.name, category = excluded.category,"
                                   " price_minor = excluded.price_minor, currency = excluded.currency,"
                                   " sku = excluded.sku, barcode = excluded.barcode,"
                                   " unit_label = excluded.unit_label,"
                                   " track_stock = excluded.track_stock,"
                                   " available_qty = excluded.available_qty,"
                                   " image_thumb_url = excluded.image_thumb_url,"
                                   " is_active = excluded.is_active, raw_json = excluded.raw_json,"
                                   " unit = excluded.unit, unit_scale = excluded.unit_scale";

const std::string kCustomerUpsert = std::string(kCustomerValues) +
                                    "\nON CONFLICT(id) DO UPDATE SET business_id = excluded.business_id,"
                                    " name = excluded.name, phone = excluded.phone,"
                                    " credit_balance_minor = excluded.credit_balance_minor,"
                                    " credit_limit_minor = excluded.credit_limit_minor";

constexpr std::string_view kLocationUpsert =
    "INSERT INTO money_locations (id, business_id, type, label, currency, balance_minor,"
    " branch_id, sort_order)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
    "ON CONFLICT(id) DO UPDATE SET business_id = excluded.business_id, type = excluded.type,"
    " label = excluded.label, currency = excluded.currency,"
    " balance_minor = excluded.balance_minor, branch_id = excluded.branch_id,"
    " sort_order = excluded.sort_order";

}  // namespace

std::optional<std::string> json_str_field(const nlohmann::json& record, std::string_view name) {
  return json::text_member(record, name);
}

int64_t customer_credit_balance(const nlohmann::json& record) {
  return json::integer_member(record, "credit_balance_minor").value_or(0);
}

bool marked_inactive(const nlohmann::json& record) {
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
  const int64_t scale = json::integer_member(record, "unit_scale").value_or(1);
  row.unit_scale = scale > 0 ? scale : 1;
  return row;
}

void bind_product_row(Statement& statement, const ProductRow& row) {
  statement.bind(1, row.id)
      .bind(2, row.business_id)
      .bind(3, row.name)
      .bind(4, row.category)
      .bind(5, row.price_minor)
      .bind(6, row.currency)
      .bind(7, row.sku)
      .bind(8, row.barcode)
      .bind(9, row.unit_label)
      .bind(10, int64_t{row.track_stock ? 1 : 0})
      .bind(11, row.available_qty)
      .bind(12, row.image_thumb_url)
      .bind(13, int64_t{row.is_active ? 1 : 0})
      .bind(14, row.raw_json)
      .bind(15, row.unit)
      .bind(16, row.unit_scale);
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
  statement.bind(1, row.id)
      .bind(2, row.business_id)
      .bind(3, row.name)
      .bind(4, row.phone)
      .bind(5, row.credit_balance_minor)
      .bind(6, row.credit_limit_minor);
}

std::optional<LocationRow> location_row(const nlohmann::json& entry, std::string_view business_id,
                                        int64_t position) {
  auto id = json_str_field(entry, "id");
  std::string type = json_str_field(entry, "type").value_or("");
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
  statement.bind(1, row.id)
      .bind(2, row.business_id)
      .bind(3, row.type)
      .bind(4, row.label)
      .bind(5, row.currency)
      .bind(6, row.balance_minor)
      .bind(7, row.branch_id)
      .bind(8, row.sort_order);
}

std::string_view product_insert_sql() { return kProductValues; }
std::string_view customer_insert_sql() { return kCustomerValues; }
std::string_view product_upsert_sql() { return kProductUpsert; }
std::string_view customer_upsert_sql() { return kCustomerUpsert; }
std::string_view location_upsert_sql() { return kLocationUpsert; }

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
