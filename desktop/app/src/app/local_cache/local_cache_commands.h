// The web interface's local cache, mirrored on the native side: its writes
// (applied to the catalog mirror, kept as overrides while offline), its fresh
// answers (kept as snapshots), the news that its offline queue reached the
// server, and the server's ids for records it made offline. Without a
// session or a business each answers null and changes nothing (the table's
// LocalCache guard).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/command.h"
#include "local_cache/web_mutation.h"

namespace qzt {

inline constexpr char kUnusableServerIdText[] = "That server id can't be used in a request path.";
inline constexpr char kOldIdTooLongText[] = "That offline id is too long to be replaced.";

// Applies one reported write; null, or the store's text when a product or
// customer write failed. Sends the event `session` after a product or
// customer route (the backup wake is the table's).
Answer local_apply_mutation(Job& job, WebMutationIn event);

// Keeps the answer of a GET as its path's snapshot (sign-in paths and an
// empty path are skipped: null, nothing stored, nothing woken) and applies a
// product or customer list to the mirror. Wakes the backup thread once the
// snapshot is stored; sends the event `session` when a list was applied.
Answer local_cache_snapshot(Job& job, std::string path, nlohmann::json data);

// Drops the overrides the server now knows (all but provisional ids) and
// keeps the queue's place at the report (record_queue_drained), after which
// the push sets aside a row queued before it that still waits for a
// provisional id.
Answer local_queue_drained(Job& job);

// Replaces a provisional id by the server's everywhere in the store, in one
// transaction; `entity` is the server's record, when the interface has it.
// The server id goes into queued request paths and under "id_map:", so a
// non-empty one must be one path segment (is_id_map_value, the SQL import's
// rule): otherwise kUnusableServerIdText, and nothing changes. An old id
// whose lookup patterns SQLite would refuse (fits_lookup_patterns) gives
// kOldIdTooLongText, and nothing changes.
Answer local_remap_id(Job& job, std::string old_id, std::string new_id,
                      std::optional<nlohmann::json> entity);

}  // namespace qzt
