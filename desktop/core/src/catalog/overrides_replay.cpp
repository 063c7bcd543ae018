/*
 * Turns a business's stored offline edits into writes on the mirror, or into the set of ids those
 * writes may reach. Both entry points load the edits through read_overrides() and parse records
 * through record_of(), so they work from the same rows. replay_overrides() hands each row to
 * replay_one(), which picks the writer from kind and op; replay_targets() sorts ids by kind and
 * writes nothing.
 */
#include "catalog/overrides_replay.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/mirror_rows.h"
#include "catalog/mirror_writes.h"
#include "db/row_reader.h"
#include "json/json.h"

namespace qzt {

namespace {

struct OverrideRow {
  std::string entity_kind;
  std::string entity_id;
  std::string op;
  std::optional<std::string> data_json;
};

DbResult<OverrideRow> map_override_row(const Statement& row) {
  // The reader takes the columns in turn, so these reads must keep the order of the SELECT list in
  // read_overrides().
  RowReader read(row);
  OverrideRow override_row;
  override_row.entity_kind = read.text();
  override_row.entity_id = read.text();
  override_row.op = read.text();
  override_row.data_json = read.optional_text();
  return read.finish(std::move(override_row));
}

// The record of an upsert, or none when it is missing or not JSON.
std::optional<nlohmann::json> record_of(const OverrideRow& row) {
  if (!row.data_json) return std::nullopt;
  auto parsed = json::parse_value(*row.data_json);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

DbResult<> replay_one(Db& db, std::string_view business_id, const OverrideRow& row) {
  const bool product = row.entity_kind == "product";
  if (!product && row.entity_kind != "customer") return {};
  if (row.op == "delete") {
    return product ? hide_product(db, business_id, row.entity_id)
                   : remove_customer(db, business_id, row.entity_id);
  }
  if (row.op != "upsert") return {};
  auto record = record_of(row);
  // Skipping answers success, so one unreadable record does not keep the later edits from being
  // replayed.
  if (!record) return {};
  return product ? upsert_product_json(db, business_id, *record)
                 : upsert_customer_json(db, business_id, *record);
}

DbResult<std::vector<OverrideRow>> read_overrides(Db& db, std::string_view business_id) {
  return select_rows<OverrideRow>(db,
                                  "SELECT entity_kind, entity_id, op, data_json FROM"
                                  " local_overrides WHERE business_id = ?1 ORDER BY updated_at",
                                  business_id, map_override_row);
}

}  // namespace

DbResult<> replay_overrides(Db& db, std::string_view business_id) {
  // The edits are all in memory before the first write to the mirror.
  auto rows = read_overrides(db, business_id);
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (const OverrideRow& row : *rows) {
    if (auto replayed = replay_one(db, business_id, row); !replayed) return replayed;
  }
  return {};
}

DbResult<ReplayTargets> replay_targets(Db& db, std::string_view business_id) {
  auto rows = read_overrides(db, business_id);
  if (!rows) return std::unexpected(std::move(rows.error()));
  ReplayTargets targets;
  for (OverrideRow& row : *rows) {
    IdSet* ids = row.entity_kind == "product"    ? &targets.products
                 : row.entity_kind == "customer" ? &targets.customers
                                                 : nullptr;
    if (ids == nullptr) continue;
    // The op is not looked at. An edit of "a" whose record says "id": "b" puts both in the set.
    if (auto record = record_of(row)) {
      if (auto id = json_str_field(*record, "id")) ids->insert(std::move(*id));
    }
    // Moved out last, as the row is not used again; an id already in the set changes nothing.
    ids->insert(std::move(row.entity_id));
  }
  return targets;
}

}  // namespace qzt
