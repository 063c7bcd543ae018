// The catalog pull: the active business's products, money locations and
// customers fetched from the server and put in place of the whole mirror in
// one transaction, so readers see either the old mirror or the new one.
//
//   auto pulled = pull_catalog(client);                         // no store lock held
//   auto rows = prepare_pull(business_id, std::move(*pulled));  // nor here
//   apply_pull(shared, *rows, run_started_at);
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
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

// Rows of the mirror read under one taking of the store's lock, and the
// pause between two such steps, in which a waiting sale takes the lock.
inline constexpr int64_t kPullRowsPerStep = 1000;
inline constexpr std::chrono::milliseconds kPullPause{2};

// Gives the pulled rows to the business and indexes them; the catalog's
// rows are moved, so a caller done with it hands it over (std::move). A list
// that holds the same id twice among its rows refuses the whole pull, with
// the store's own text for a repeated key ("UNIQUE constraint failed:
// products.id").
DbResult<PreparedPull> prepare_pull(std::string_view business_id, PulledCatalog catalog);

// In one transaction, makes the mirror hold exactly the business's pulled
// rows: a row of `products`, `money_locations` or `customers` that the pull
// does not bring (another business's among them) is deleted, one it brings
// is written when it differs from the stored row, and one already as the
// pull has it is not written at all. Then the business's offline edits are
// laid over the rows (replay_overrides), the queued till sales come off the
// stock (as deduct_queued_sales would), and the meta keys are set:
// `catalog_business_id` to the business (written only when it changes) and
// `last_pull_at` to `pulled_at`. Rows that an offline edit names are written
// from the pull and replayed every time, as the edit's replay needs them.
// An id of any of the three lists that is wholly a provisional token
// (is_provisional_token: "local-" and more token bytes) is the server's own:
// unless "id_map:" + the id already names a server id, it is written there
// as the id itself, so the push sends the rows that name it instead of
// waiting for a remap that will never come.
// So a pull that brings what the mirror holds writes only `last_pull_at`.
// Any failure rolls all of it back.
DbResult<> apply_pull(Db& db, const PreparedPull& pull, std::string_view pulled_at);

// The same with the store shared: the mirror is read in steps of at most
// `rows_per_step` rows, each under the store's lock taken for it alone and
// followed by a pause of kPullPause, so that a sale is not kept waiting for
// the whole reading; then the rows are
// written as above in one transaction under the lock. Rows that changed
// between their reading and the writing: a tracked product's stock lowered
// by the till's sales queued meanwhile is accounted for; the offline edits
// and queued sales are read by the writing step itself; a row that another
// writer rewrote or added meanwhile (an online edit, an id remap, an import)
// keeps what that writer gave it until the next pull compares it again.
DbResult<> apply_pull(const SharedDb& db, const PreparedPull& pull, std::string_view pulled_at,
                      int64_t rows_per_step = kPullRowsPerStep);

// prepare_pull() and apply_pull() in one, for callers that hold the store
// anyway.
DbResult<> apply_pull(Db& db, std::string_view business_id, const PulledCatalog& catalog,
                      std::string_view pulled_at);

}  // namespace qzt
