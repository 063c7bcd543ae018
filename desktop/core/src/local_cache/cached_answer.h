// A fresh answer of a GET that the web interface reports: kept as the
// path's snapshot and, for the lists of products and customers, written into
// the mirror as well.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "db/sqlite.h"

namespace qzt {

struct CachedAnswerOutcome {
  bool stored = false;        // the snapshot was written
  bool list_applied = false;  // a product or customer list went into the mirror
  bool operator==(const CachedAnswerOutcome&) const = default;
};

// Under the caller's store lock. `path` is cut at its first "?"; an empty
// path or an is_auth_path() one changes nothing. Otherwise the value (any
// JSON, null included) is saved as the path's snapshot, stamped
// `updated_at`; a failure of that write is answered and nothing else runs.
// Then, when the path is exactly "/products" (or "/customers") and the value
// an array, each element is applied in order with apply_product_change()
// (apply_customer_change()): offline when its "id" is a string that begins
// "local-" (a provisional record of the interface's, kept as an override),
// online otherwise (clearing the override of a server id). The list is
// written in one transaction; a failing element is undone alone and
// skipped, as is one whose savepoint cannot begin, and one warning line
// names how many were not applied and the first failure. A failure to begin
// or commit that transaction, or to undo an element, is answered (the
// snapshot stays, the list is not applied). The list counts as applied when
// at least one element was, or it is empty.
DbResult<CachedAnswerOutcome> store_cached_answer(Db& db, std::string_view business_id,
                                                  std::string_view path,
                                                  const nlohmann::json& value,
                                                  std::string_view updated_at);

}  // namespace qzt
