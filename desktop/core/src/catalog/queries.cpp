#include "catalog/queries.h"

#include "db/row_reader.h"

namespace qzt {

namespace {

constexpr std::string_view kProductColumns =
    "SELECT id, name, category, price_minor, currency, sku, barcode, unit_label, track_stock,\n"
    "available_qty, image_thumb_url, unit, unit_scale\n";

DbResult<MoneyLocation> map_location_row(const Statement& row) {
  RowReader read(row);
  MoneyLocation location;
  location.id = read.text();
  location.type = read.text();
  location.label = read.text();
  location.currency = read.text();
  location.balance_minor = read.integer();
  return read.finish(std::move(location));
}

DbResult<Customer> map_customer_row(const Statement& row) {
  RowReader read(row);
  Customer customer;
  customer.id = read.text();
  customer.name = read.text();
  customer.phone = read.optional_text();
  customer.credit_balance_minor = read.integer();
  return read.finish(std::move(customer));
}

}  // namespace

DbResult<Product> map_product_row(const Statement& row) {
  RowReader read(row);
  Product product;
  product.id = read.text();
  product.name = read.text();
  product.category = read.optional_text();
  product.price_minor = read.integer();
  product.currency = read.text();
  product.sku = read.optional_text();
  product.barcode = read.optional_text();
  product.unit_label = read.optional_text();
  product.track_stock = read.flag();
  product.available_qty = read.integer();
  product.image_thumb_url = read.optional_text();
  product.unit = read.text();
  product.unit_scale = read.integer();
  return read.finish(std::move(product));
}

DbResult<std::optional<Product>> product_by_id(Db& db, std::string_view business_id,
                                               std::string_view product_id) {
  static const std::string sql =
      std::string(kProductColumns) +
      "FROM products WHERE business_id = ?1 AND id = ?2 AND is_active = 1";
  auto select = db.cached(sql);
  if (!select) return std::unexpected(select.error());
  auto row = select->bind(1, business_id).bind(2, product_id).step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Product>();
  auto product = map_product_row(*select);
  if (!product) return std::unexpected(product.error());
  return std::optional<Product>(std::move(*product));
}

DbResult<std::vector<Product>> list_products(Db& db, std::string_view business_id) {
  return select_rows<Product>(db,
                              std::string(kProductColumns) +
                                  "FROM products WHERE business_id = ?1 AND is_active = 1\n"
                                  "ORDER BY lower(coalesce(category, '')), lower(name)",
                              business_id, map_product_row);
}

DbResult<std::vector<Customer>> list_customers(Db& db, std::string_view business_id) {
  return select_rows<Customer>(
      db,
      "SELECT id, name, phone, credit_balance_minor FROM customers WHERE business_id = ?1 "
      "ORDER BY lower(name)",
      business_id, map_customer_row);
}

DbResult<std::vector<MoneyLocation>> list_money_locations(Db& db, std::string_view business_id) {
  return select_rows<MoneyLocation>(
      db,
      "SELECT id, type, label, currency, balance_minor FROM money_locations\n"
      "WHERE business_id = ?1 ORDER BY sort_order",
      business_id, map_location_row);
}

}  // namespace qzt
