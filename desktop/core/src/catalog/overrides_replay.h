// The replay of the interface's offline edits over each pull. The edits are
// kept in `local_overrides` (written by local_cache/: one row per business,
// entity kind "product" or "customer" and entity id, the latest edit, an
// "upsert" with the record as JSON text or a "delete" without one), and the
// pull lays them over the server's rows again inside its last transaction,
// until the interface reports that its queue of offline writes has reached
// the server. The replay only reads the edits and writes the mirror through
// the catalog's own writers, so it lives here, beside the pull that calls it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "catalog/id_index.h"
#include "db/sqlite.h"

namespace qzt {

// Lays the business's overrides over the mirror, oldest `updated_at` first:
//   product delete:  the product is hidden (is_active 0);
//   product upsert:  the record is written with upsert_product_json();
//   customer delete: the customer is removed;
//   customer upsert: the record is written with upsert_customer_json()
//                    (which removes a customer marked inactive).
// An upsert whose record is NULL or not JSON, and a row of another kind or op
// (compared exactly), is skipped. Stock is not corrected here (the pull
// takes the queued sales off afterwards). A row that cannot be decoded, or a
// statement that fails, ends the replay with that failure; the caller's
// transaction decides what stays.
DbResult<> replay_overrides(Db& db, std::string_view business_id);

// A set of ids that can be asked with a string_view.
using IdSet = std::unordered_set<std::string, IdHash, std::equal_to<>>;

// The ids of products and customers that the replay may write: each edit's
// entity id and its record's own "id" (an upsert writes the row its record
// names). The pull writes those rows from the server every time, so the
// replay finds them as the server has them, and takes their queued sales
// off after the replay.
struct ReplayTargets {
  IdSet products;
  IdSet customers;
};

DbResult<ReplayTargets> replay_targets(Db& db, std::string_view business_id);

}  // namespace qzt
