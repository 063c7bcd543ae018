// The offline edits kept in `local_overrides`, one row per business, entity
// kind ("product", "customer") and entity id: the latest edit, "upsert" with
// the record as JSON text or "delete" without one. Each pull lays them over
// the server's rows again (replay_overrides, catalog/overrides_replay.h),
// until the interface reports that its queue of offline writes has reached
// the server; then the ones the server knows are dropped here.
#pragma once

#include <string_view>

#include "db/sqlite.h"

namespace qzt {

// Removes the business's overrides except those of provisional ids
// (is_provisional_id: an `entity_id` that begins "local-", byte for byte):
// the server knows the others now, while a provisional id lives on until its
// remap.
DbResult<> drop_synced_overrides(Db& db, std::string_view business_id);

}  // namespace qzt
