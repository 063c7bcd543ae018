// The sync log: one entry per sync run of a business in the `sync_log`
// table, where a stretch of quiet runs, or of runs failing with the same
// text, folds into one entry with a repeat count; and the outbox rows that
// reached the server. Every function runs under the caller's store lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "json/json.h"
#include "sync/report.h"

namespace qzt {

// Entries a business keeps: an insert deletes those 500 or more ids below
// the business's newest (ids are shared by all businesses, so another
// business's entries in between leave fewer).
inline constexpr int64_t kSyncLogKeep = 500;
// The largest number of entries or sent writes one listing gives.
inline constexpr int64_t kSyncLogListMax = 500;

// One entry of the log.
struct SyncRun {
  std::string at;       // start of the entry's first run
  std::string last_at;  // start of the latest run folded into it
  int64_t repeats = 1;
  int64_t pushed = 0;
  int64_t failed = 0;
  bool pulled = false;
  std::optional<std::string> error;
  bool operator==(const SyncRun&) const = default;
};

constexpr auto json_record(json::of<SyncRun>) {
  return json::record(
      "SyncRun", json::field("at", &SyncRun::at), json::field("last_at", &SyncRun::last_at),
      json::field("repeats", &SyncRun::repeats), json::field("pushed", &SyncRun::pushed),
      json::field("failed", &SyncRun::failed), json::field("pulled", &SyncRun::pulled),
      json::field("error", &SyncRun::error));
}

// One outbox row that reached the server.
struct SyncedItem {
  std::string client_ref;
  std::string kind;
  int64_t attempts = 0;
  std::string created_at;
  std::optional<std::string> synced_at;
  bool operator==(const SyncedItem&) const = default;
};

constexpr auto json_record(json::of<SyncedItem>) {
  return json::record("SyncedItem", json::field("client_ref", &SyncedItem::client_ref),
                      json::field("kind", &SyncedItem::kind),
                      json::field("attempts", &SyncedItem::attempts),
                      json::field("created_at", &SyncedItem::created_at),
                      json::field("synced_at", &SyncedItem::synced_at));
}

// The answer of `sync_log`.
struct SyncLog {
  std::vector<SyncRun> runs;
  std::vector<SyncedItem> sent;
  bool operator==(const SyncLog&) const = default;
};

constexpr auto json_record(json::of<SyncLog>) {
  return json::record("SyncLog", json::field("runs", &SyncLog::runs),
                      json::field("sent", &SyncLog::sent));
}

// Logs one run of the business. The run folds into the business's newest
// entry (one more repeat, `last_at` moved to the run's start, nothing else
// changed) when neither moved a row (pushed and failed 0 on both sides) and
// either both carry the same error text, byte for byte, or neither carries
// one and both pulled or both did not. Otherwise a new entry is inserted and
// the business's entries 500 or more ids below its newest are deleted. Each
// statement stands on its own; the first failure ends the call (when the
// newest entry cannot be read, nothing is written).
DbResult<> record_sync_run(Db& db, std::string_view business_id, const SyncReport& report);

// The business's entries, newest first; the limit is held to 1 to 500.
DbResult<std::vector<SyncRun>> list_sync_runs(Db& db, std::string_view business_id, int64_t limit);

// The business's synced outbox rows, the last queued first (by outbox id:
// the push sends in that order, and synced_at follows a clock that can be
// set back); the limit is held to 1 to 500.
DbResult<std::vector<SyncedItem>> list_synced(Db& db, std::string_view business_id, int64_t limit);

// Result rows by position: at, last_at, repeats, pushed, failed, pulled,
// error; and client_ref, kind, attempts, created_at, synced_at. A value of
// another storage class fails the whole listing.
DbResult<SyncRun> map_sync_run_row(const Statement& row);
DbResult<SyncedItem> map_synced_row(const Statement& row);

}  // namespace qzt
