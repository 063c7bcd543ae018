/*
 * Keeps the recent saves as one JSON value that each put reads, changes in memory and writes back
 * whole, so two puts must not interleave.
 */
#include "filing/recent.h"

#include <algorithm>

#include "db/meta.h"
#include "db/meta_keys.h"
#include "json/json.h"
#include "log.h"

namespace qzt {

std::vector<SavedEntry> read_recent_saves(Db& db) {
  auto stored = meta_get(db, meta_key::kDeviceRecentSaves);
  // The read itself can fail, and a read that works can still find no value.
  if (!stored || !*stored) return {};
  auto list = json::read<std::vector<SavedEntry>>(**stored);
  if (!list) return {};
  return std::move(*list);
}

void put_recent_save(Db& db, const SavedEntry& entry) {
  std::vector<SavedEntry> list = read_recent_saves(db);
  // Erasing before the insert moves a path that is saved again to the front.
  std::erase_if(list, [&](const SavedEntry& old) { return old.path == entry.path; });
  list.insert(list.begin(), entry);
  if (list.size() > kRecentSavesKept) list.resize(kRecentSavesKept);
  if (auto written = meta_set(db, meta_key::kDeviceRecentSaves, json::write(list)); !written) {
    logger()->warn("the recent saves list not stored: {}", db_error_text(written.error()));
  }
}

}  // namespace qzt
