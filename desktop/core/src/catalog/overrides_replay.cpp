#include "catalog/overrides_replay.h"

#include <optional>
#include <string>
#include <utility>

#include "catalog/mirror_rows.h"
#include "db/row_reader.h"
#include "json/json.h"

namespace qzt {

namespace {

struct OverrideIds {
  std::string entity_kind;
  std::string entity_id;
  std::optional<std::string> data_json;
};

}  // namespace

DbResult<ReplayTargets> replay_targets(Db& db, std::string_view business_id) {
  auto rows = select_rows<OverrideIds>(
      db, "SELECT entity_kind, entity_id, data_json FROM local_overrides WHERE business_id = ?1",
      business_id, [](const Statement& row) {
        RowReader read(row);
        OverrideIds ids;
        ids.entity_kind = read.text();
        ids.entity_id = read.text();
        ids.data_json = read.optional_text();
        return read.finish(std::move(ids));
      });
  if (!rows) return std::unexpected(std::move(rows.error()));
  ReplayTargets targets;
  for (OverrideIds& row : *rows) {
    IdSet* ids = row.entity_kind == "product"    ? &targets.products
                 : row.entity_kind == "customer" ? &targets.customers
                                                 : nullptr;
    if (ids == nullptr) continue;
    if (row.data_json) {
      if (auto record = json::parse_value(*row.data_json)) {
        if (auto id = json_str_field(*record, "id")) ids->insert(std::move(*id));
      }
    }
    ids->insert(std::move(row.entity_id));
  }
  return targets;
}

}  // namespace qzt
