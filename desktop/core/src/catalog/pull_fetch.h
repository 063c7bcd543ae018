// The catalog pull's requests: the active business's products, money
// locations and customers fetched from the server, each answer made into
// rows as it is read (catalog/pull_rows.h). Runs without the store.
//
//   auto pulled = pull_catalog(client);
//   auto rows = prepare_pull(business_id, std::move(*pulled));   // catalog/pull.h
#pragma once

#include "api/client.h"
#include "catalog/pull_rows.h"

namespace qzt {

// GET "/products" (must answer a JSON array), GET "/businesses/balances"
// (its "locations" when that is an array, else none) and GET "/customers"
// (none when the request fails in any way, a 401 included, or the answer is
// not an array). Fails with the failure of either of the first two; an
// answer that does not read as JSON fails as Unexpected, with the reader's
// text. The requests carry no body and no idempotency key.
api::ApiResult<PulledCatalog> pull_catalog(const api::ApiClient& client);

}  // namespace qzt
