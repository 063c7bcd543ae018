/*
 * Maps each listed id to itself in the meta entries unless it already has a mapping, stopping at
 * the first read or write that fails.
 */
#include "catalog/own_ids.h"

#include "db/meta.h"
#include "db/meta_keys.h"

namespace qzt {

DbResult<> map_own_provisional_ids(Db& db, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    const std::string key = meta_key::id_map(id);
    auto mapped = meta_get(db, key);
    if (!mapped) return std::unexpected(std::move(mapped.error()));
    if (*mapped) continue;
    if (auto ok = meta_set(db, key, id); !ok) return ok;
  }
  return {};
}

}  // namespace qzt
