// The catalog pull: the active business's products, money locations and
// customers fetched from the server and put in place of the whole mirror in
// one transaction, so readers see either the old mirror or the new one.
//
//   auto pulled = pull_catalog(client);              // no store lock held
//   auto db = shared.lock();
//   apply_pull(*db, business_id, *pulled, run_started_at);
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "db/sqlite.h"

namespace qzt {

// What one pull fetched, each list in the server's order.
struct PulledCatalog {
  std::vector<nlohmann::json> products;   // GET /products
  std::vector<nlohmann::json> locations;  // "locations" of GET /businesses/balances
  std::vector<nlohmann::json> customers;  // GET /customers
};

// GET "/products" (must answer a JSON array), GET "/businesses/balances"
// (its "locations" when that is an array, else none) and GET "/customers"
// (none when the request fails in any way, a 401 included, or the answer is
// not an array). Fails with the failure of either of the first two.
api::ApiResult<PulledCatalog> pull_catalog(const api::ApiClient& client);

// In one transaction: empties `products`, `money_locations` and `customers`
// for every business; inserts the business's products (those with an "id"
// text), money locations (with an "id" text and a type other than
// "receivable"; sort_order is the position among all entries) and customers
// (with an "id" text and not marked inactive); lays the business's offline
// edits over them (replay_overrides); takes the queued till sales off the
// stock (deduct_queued_sales); and sets the meta keys
// `catalog_business_id` to the business and `last_pull_at` to `pulled_at`.
// An id of any of the three lists that is wholly a provisional token
// (is_provisional_token: "local-" and more token bytes) is the server's own:
// unless "id_map:" + the id already names a server id, it is written there
// as the id itself, so the push sends the rows that name it instead of
// waiting for a remap that will never come.
// Any failure, a repeated id included, rolls all of it back.
DbResult<> apply_pull(Db& db, std::string_view business_id, const PulledCatalog& catalog,
                      std::string_view pulled_at);

}  // namespace qzt
