// The mirror's changes of single rows besides a whole record's write
// (mirror_rows.h): a product hidden, its image, its stock lowered, a customer
// removed, the id remap's renames, and the backup import's insert. The
// catalog module writes `products`, `customers` and `money_locations` alone;
// every other module calls these.
//
// Each runs under the caller's store lock and transaction, one statement (a
// rename two) prepared from the connection's cache.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace qzt {

// Hides the business's product (is_active 0): the row stays, and the till
// and the lists no longer offer it.
DbResult<> hide_product(Db& db, std::string_view business_id, std::string_view product_id);

// Sets the image_thumb_url of the business's product.
DbResult<> set_product_image(Db& db, std::string_view business_id, std::string_view product_id,
                             std::string_view image);

// Lowers the stock of the business's product by `qty` when it is tracked and
// `qty` lowers stock at all (lowers_stock: above 0), held to the 64-bit
// range (kLoweredStock): a sold line, a queued one, or the sales still
// queued against a product written from a server record. The one statement
// of the stock rule.
DbResult<> lower_tracked_stock(Db& db, std::string_view business_id, std::string_view product_id,
                               int64_t qty);

// Removes the business's customer with that id.
DbResult<> remove_customer(Db& db, std::string_view business_id, std::string_view customer_id);

// Gives the business's product (customer) `old_id` the id `new_id`. When a
// row with `new_id` is already there, of any business (the tables are keyed
// by id alone), it is kept and the old row is deleted instead. No row with
// `old_id` changes nothing.
DbResult<> rename_product(Db& db, std::string_view business_id, std::string_view old_id,
                          std::string_view new_id);
DbResult<> rename_customer(Db& db, std::string_view business_id, std::string_view old_id,
                           std::string_view new_id);

// The insert of the named columns of `table` (products, customers or
// money_locations), in the order their values are bound, replacing a row of
// the same id when `replace` is set: for an import that names its columns,
// which it has checked. None for any other table, or when a name is none of
// the table's columns (its list's, catalog/mirror_rows.h).
std::optional<std::string> mirror_insert_sql(std::string_view table,
                                             std::span<const std::string_view> names, bool replace);

}  // namespace qzt
