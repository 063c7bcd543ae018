/*
 * Changes single mirror rows with short bound statements and builds the import's insert text. The
 * updates and deletes match on business and id together, so a row of another business is left
 * alone and an unknown id changes nothing yet still succeeds. The renames share one helper that
 * runs two statements in a fixed order.
 */
#include "catalog/mirror_writes.h"

#include <string>

#include "catalog/mirror_rows.h"
#include "catalog/stock.h"
#include "db/columns.h"

namespace qzt {

namespace {

// The two statements of a rename, ?1 the new id, ?2 the business, ?3 the old
// id: the old row goes when the new id is taken, else it takes the new id.
struct RenameSql {
  std::string_view drop_old;
  std::string_view rename;
};

constexpr RenameSql kProductRename{
    "DELETE FROM products WHERE business_id = ?2 AND id = ?3"
    " AND EXISTS (SELECT 1 FROM products WHERE id = ?1)",
    "UPDATE products SET id = ?1 WHERE business_id = ?2 AND id = ?3",
};

constexpr RenameSql kCustomerRename{
    "DELETE FROM customers WHERE business_id = ?2 AND id = ?3"
    " AND EXISTS (SELECT 1 FROM customers WHERE id = ?1)",
    "UPDATE customers SET id = ?1 WHERE business_id = ?2 AND id = ?3",
};

DbResult<> rename(Db& db, const RenameSql& sql, std::string_view business_id,
                  std::string_view old_id, std::string_view new_id) {
  // The delete must come first: an update to an id already taken would break the primary key.
  // Renaming "a" to "b" when "b" exists deletes "a", and the update then finds nothing; when "b"
  // is free, the delete matches nothing and the update moves "a" to "b". Both texts number their
  // parameters alike, so the arguments repeat unchanged.
  if (auto ok = run_bound(db, sql.drop_old, new_id, business_id, old_id); !ok) return ok;
  return run_bound(db, sql.rename, new_id, business_id, old_id);
}

}  // namespace

DbResult<> hide_product(Db& db, std::string_view business_id, std::string_view product_id) {
  return run_bound(db, "UPDATE products SET is_active = 0 WHERE business_id = ?1 AND id = ?2",
                   business_id, product_id);
}

DbResult<> set_product_image(Db& db, std::string_view business_id, std::string_view product_id,
                             std::string_view image) {
  return run_bound(db,
                   "UPDATE products SET image_thumb_url = ?1 WHERE business_id = ?2 AND id = ?3",
                   image, business_id, product_id);
}

DbResult<> lower_tracked_stock(Db& db, std::string_view business_id, std::string_view product_id,
                               int64_t qty) {
  // A quantity of 0 or below ends here as a success, without running a statement.
  if (!lowers_stock(qty)) return {};
  // The track_stock test sits in the WHERE clause, so an untracked product is left as it is
  // without being read first.
  static const std::string sql =
      "UPDATE products SET available_qty = " + std::string(kLoweredStock) +
      " WHERE business_id = ?2 AND id = ?3 AND track_stock = 1";
  return run_bound(db, sql, qty, business_id, product_id);
}

DbResult<> remove_customer(Db& db, std::string_view business_id, std::string_view customer_id) {
  return run_bound(db, "DELETE FROM customers WHERE business_id = ?1 AND id = ?2", business_id,
                   customer_id);
}

DbResult<> rename_product(Db& db, std::string_view business_id, std::string_view old_id,
                          std::string_view new_id) {
  return rename(db, kProductRename, business_id, old_id, new_id);
}

DbResult<> rename_customer(Db& db, std::string_view business_id, std::string_view old_id,
                           std::string_view new_id) {
  return rename(db, kCustomerRename, business_id, old_id, new_id);
}

std::optional<std::string> mirror_insert_sql(std::string_view table,
                                             std::span<const std::string_view> names,
                                             bool replace) {
  // OR REPLACE deletes the old row before inserting, so columns the import does not name take
  // their defaults and not their former values: a product replaced without "unit" gets 'each'. The
  // upserts instead set every column from the bound row.
  const std::string_view verb = replace ? "OR REPLACE " : "";
  if (table == kProductsTable) {
    return checked_insert_sql(verb, kProductsTable, inserted_names(kProductColumns), names);
  }
  if (table == kCustomersTable) {
    return checked_insert_sql(verb, kCustomersTable, inserted_names(kCustomerColumns), names);
  }
  if (table == kLocationsTable) {
    return checked_insert_sql(verb, kLocationsTable, inserted_names(kLocationColumns), names);
  }
  return std::nullopt;
}

}  // namespace qzt
