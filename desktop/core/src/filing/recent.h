// The recent-saves list of a user's store: the last 30 filed documents,
// newest first, no two with the same path (exact text), under "meta" key
// "device:recent_saves". Both functions run with the caller's store lock.
#pragma once

#include <cstddef>
#include <vector>

#include "db/sqlite.h"
#include "saved_entry.h"

namespace qzt {

inline constexpr std::size_t kRecentSavesKept = 30;

// The list as stored; empty when there is none, the store fails, or the
// value does not read as a list of SavedEntry (one bad element is enough).
std::vector<SavedEntry> read_recent_saves(Db& db);

// Puts the entry first, drops any other entry with the same path and keeps
// the newest 30; an unreadable list is replaced. A failed write is logged as
// a warning (the file itself is filed all the same).
void put_recent_save(Db& db, const SavedEntry& entry);

}  // namespace qzt
