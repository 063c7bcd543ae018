// The read side of the catalog mirror, for the interface and the till.
//
// Row decoding, the rule of every query of the catalog: columns are read by
// position as required text (TEXT, valid UTF-8), optional text (TEXT or NULL),
// integer (INTEGER) or flag (INTEGER, true when not 0), with no conversion
// between storage classes. One value of the wrong class fails the whole query
// with DbError; a list is never answered in part. Each select list and row
// reader here is made from the table's column list (mirror_rows.h): a
// record's keys are the list's stored columns, in order.
//
// Each query runs under the caller's store lock and reads only the given
// business's rows; inactive products are left out.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "catalog/records.h"
#include "db/sqlite.h"

namespace qzt {

// The business's active product with that id, or none.
DbResult<std::optional<Product>> product_by_id(Db& db, std::string_view business_id,
                                               std::string_view product_id);

// The business's active products by category, then name, both with only A to
// Z folded; products without a category come first.
DbResult<std::vector<Product>> list_products(Db& db, std::string_view business_id);

// The business's customers by name, A to Z folded.
DbResult<std::vector<Customer>> list_customers(Db& db, std::string_view business_id);

// The business's money locations in the order the pull gave them.
DbResult<std::vector<MoneyLocation>> list_money_locations(Db& db, std::string_view business_id);

// One result row of the two product statements: the record's thirteen
// columns in its key order.
DbResult<Product> map_product_row(const Statement& row);

}  // namespace qzt
