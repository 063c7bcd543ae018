// The offline edits kept in `local_overrides`, one row per business, entity
// kind ("product", "customer") and entity id: the latest edit, "upsert" with
// the record as JSON text or "delete" without one. A pull empties the mirror
// and refills it from the server, so it lays these rows over the fresh
// catalog again, until the interface reports that its queue of offline
// writes has reached the server.
#pragma once

#include <string_view>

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

// Removes the business's overrides except those of provisional ids
// (is_provisional_id: an `entity_id` that begins "local-", byte for byte):
// the server knows the others now, while a provisional id lives on until its
// remap.
DbResult<> drop_synced_overrides(Db& db, std::string_view business_id);

}  // namespace qzt
