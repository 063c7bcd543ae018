#include "filing/recent.h"

#include <algorithm>

#include "db/meta.h"
#include "db/meta_keys.h"
#include "json/json.h"

namespace qzt {

std::vector<SavedEntry> read_recent_saves(Db& db) {
  auto stored = meta_get(db, meta_key::kDeviceRecentSaves);
  if (!stored || !*stored) return {};
  auto list = json::read<std::vector<SavedEntry>>(**stored);
  if (!list) return {};
  return std::move(*list);
}

void put_recent_save(Db& db, const SavedEntry& entry) {
  std::vector<SavedEntry> list = read_recent_saves(db);
  std::erase_if(list, [&](const SavedEntry& old) { return old.path == entry.path; });
  list.insert(list.begin(), entry);
  if (list.size() > kRecentSavesKept) list.resize(kRecentSavesKept);
  (void)meta_set(db, meta_key::kDeviceRecentSaves, json::write(list));
}

}  // namespace qzt
