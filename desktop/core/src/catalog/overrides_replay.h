// What the replay of the business's offline edits (local_overrides) may
// write over a pull: the products and customers it names. The pull writes
// those rows from the server every time, so the replay finds them as the
// server has them, and takes their queued sales off after the replay.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "catalog/pull.h"
#include "db/sqlite.h"

namespace qzt {

// A set of ids that can be asked with a string_view.
using IdSet = std::unordered_set<std::string, PreparedPull::Index::Hash, std::equal_to<>>;

// The ids of products and customers that the replay may write: each edit's
// entity id and its record's own "id" (an upsert writes the row its record
// names).
struct ReplayTargets {
  IdSet products;
  IdSet customers;
};

DbResult<ReplayTargets> replay_targets(Db& db, std::string_view business_id);

}  // namespace qzt
