// The catalog pull: the active business's products, money locations and
// customers fetched from the server and made into the rows the mirror gets,
// which apply_pull (apply_pull.h) puts in place of the whole mirror, so
// readers see either the old mirror or the new one.
//
//   auto pulled = pull_catalog(client);                         // no store lock held
//   auto rows = prepare_pull(business_id, std::move(*pulled));  // nor here
//   apply_pull(shared, *rows, run_started_at);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/mirror_rows.h"
#include "catalog/product_list.h"
#include "catalog/pull_fetch.h"
#include "catalog/pull_rows.h"
#include "catalog/row_list.h"
#include "db/sqlite.h"

namespace qzt {

// The rows of a pull, made from its records without the store, so that the
// store is held only to compare and write them. Each list holds the rows the
// mirror gets (products with an "id" text; money locations with an "id" text
// and a type other than "receivable", sort_order their position among all
// entries; customers with an "id" text and not marked inactive), given the
// business and indexed by id (find()). The products are packed
// (catalog/product_list.h): a row is made again as it is asked for.
struct PreparedPull {
  std::string business_id;
  ProductList products;
  RowList<LocationRow> locations;
  RowList<CustomerRow> customers;
  // Ids of the three lists (skipped records included) that are wholly a
  // provisional token, in list order.
  std::vector<std::string> provisional_ids;
};

// Gives the pulled rows to the business and indexes them; the catalog's
// rows are moved, so a caller done with it hands it over (std::move). A list
// that holds the same id twice among its rows refuses the whole pull, with
// the store's own text for a repeated key ("UNIQUE constraint failed:
// products.id").
DbResult<PreparedPull> prepare_pull(std::string_view business_id, PulledCatalog catalog);

// prepare_pull() and apply_pull() (apply_pull.h) in one, for callers that
// hold the store anyway.
DbResult<> apply_pull(Db& db, std::string_view business_id, const PulledCatalog& catalog,
                      std::string_view pulled_at);

}  // namespace qzt
