// The offline edits kept in `local_overrides`, one row per business, entity
// kind ("product", "customer") and entity id: the latest edit, "upsert" with
// the record as JSON text or "delete" without one. Each pull lays them over
// the server's rows again (replay_overrides, catalog/overrides_replay.h),
// until the interface reports that its queue of offline writes has reached
// the server; then the ones the server knows are dropped here. The table's
// columns are named once (kOverrideColumns, db/columns.h); its rows are
// written by local_cache/ alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "db/columns.h"
#include "db/sqlite.h"

namespace qzt {

inline constexpr std::string_view kOverridesTable = "local_overrides";

// A `local_overrides` row, in the table's column order.
struct OverrideRow {
  std::string business_id;
  std::string entity_kind;  // "product", "customer"
  std::string entity_id;
  std::string op;                        // "upsert", "delete"
  std::optional<std::string> data_json;  // the record of an "upsert"
  std::string updated_at;
};

inline constexpr auto kOverrideColumns =
    std::make_tuple(column("business_id", "TEXT NOT NULL", &OverrideRow::business_id),
                    column("entity_kind", "TEXT NOT NULL", &OverrideRow::entity_kind),
                    column("entity_id", "TEXT NOT NULL", &OverrideRow::entity_id),
                    column("op", "TEXT NOT NULL", &OverrideRow::op),
                    column("data_json", "TEXT", &OverrideRow::data_json),
                    column("updated_at", "TEXT NOT NULL", &OverrideRow::updated_at));

// The table's key, one row per business, entity kind and entity id.
inline constexpr std::string_view kOverridesKey =
    "PRIMARY KEY (business_id, entity_kind, entity_id)";

// Removes the business's overrides except those of provisional ids
// (is_provisional_id: an `entity_id` that begins "local-", byte for byte):
// the server knows the others now, while a provisional id lives on until its
// remap.
DbResult<> drop_synced_overrides(Db& db, std::string_view business_id);

}  // namespace qzt
