/*
 * Keeps a bounded history of sync runs for each business and lists it, along with the outbox rows
 * already synced. Recording reads the newest entry first, then either counts the run as a repeat
 * of it or inserts a new entry and trims the old ones. These are separate statements, so the
 * caller must hold the store throughout, or another run could slip in between the read and the
 * write.
 */
#include "sync/sync_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "db/columns.h"
#include "db/row_reader.h"
#include "outbox/row_writes.h"
#include "outbox/words.h"

namespace qzt {

namespace {

// Used for both the SELECT list and the reader in map_synced_row, which keeps their columns in
// step.
constexpr auto kSyncedColumns =
    std::make_tuple(column_as(kOutboxColumns, &OutboxRow::client_ref, &SyncedItem::client_ref),
                    column_as(kOutboxColumns, &OutboxRow::kind, &SyncedItem::kind),
                    column_as(kOutboxColumns, &OutboxRow::attempts, &SyncedItem::attempts),
                    column_as(kOutboxColumns, &OutboxRow::created_at, &SyncedItem::created_at),
                    column_as(kOutboxColumns, &OutboxRow::synced_at, &SyncedItem::synced_at));

// The fields of the business's newest entry that the fold compares.
struct NewestEntry {
  int64_t id = 0;
  int64_t pushed = 0;
  int64_t failed = 0;
  std::optional<std::string> error;
  int64_t pulled = 0;
};

// Newest goes by id, not by time. A business without entries gives none, and its run is then
// inserted.
DbResult<std::optional<NewestEntry>> newest_entry(Db& db, std::string_view business_id) {
  auto select = db.cached(
      "SELECT id, pushed, failed, error, pulled FROM sync_log WHERE business_id = ?1 "
      "ORDER BY id DESC LIMIT 1");
  if (!select) return std::unexpected(select.error());
  select->bind(1, business_id);
  return first_row<NewestEntry>(*select, [](const Statement& row) {
    // Values are taken by position, so these reads must follow the order of the SELECT above.
    RowReader read(row);
    NewestEntry entry;
    entry.id = read.integer();
    entry.pushed = read.integer();
    entry.failed = read.integer();
    entry.error = read.optional_text();
    entry.pulled = read.integer();
    return read.finish(std::move(entry));
  });
}

bool folds_into(const SyncReport& run, const NewestEntry& entry) {
  // A run that pushed or failed rows gets its own entry, and nothing folds into such an entry,
  // since folding would lose its counts.
  if (run.push.pushed != 0 || run.push.failed != 0 || entry.pushed != 0 || entry.failed != 0) {
    return false;
  }
  // Two equal error texts are enough to fold; `pulled` is compared only when neither side has an
  // error.
  if (run.error && entry.error) return *run.error == *entry.error;
  if (run.error || entry.error) return false;
  return run.pulled == (entry.pulled != 0);
}

// Zero or a negative limit gives one row. SQLite reads a negative LIMIT as no limit at all, so the
// raw value must not reach the query.
int64_t clamp_limit(int64_t limit) { return std::clamp<int64_t>(limit, 1, kSyncLogListMax); }

}  // namespace

DbResult<> record_sync_run(Db& db, std::string_view business_id, const SyncReport& report) {
  auto newest = newest_entry(db, business_id);
  if (!newest) return std::unexpected(newest.error());
  if (*newest && folds_into(report, **newest)) {
    // `at` keeps the time of the first run. Three like runs at 10:00, 10:05 and 10:10 leave one
    // entry with `at` 10:00, `last_at` 10:10 and `repeats` raised twice.
    auto fold = db.cached("UPDATE sync_log SET repeats = repeats + 1, last_at = ?1 WHERE id = ?2");
    if (!fold) return std::unexpected(fold.error());
    return fold->bind(1, report.at).bind(2, (*newest)->id).run();
  }
  // ?2 fills both times, as a new entry begins and ends with this run.
  auto insert = db.cached(
      "INSERT INTO sync_log (business_id, at, last_at, pushed, failed, pulled, error) "
      "VALUES (?1, ?2, ?2, ?3, ?4, ?5, ?6)");
  if (!insert) return std::unexpected(insert.error());
  auto inserted = insert->bind(1, business_id)
                      .bind(2, report.at)
                      .bind(3, static_cast<int64_t>(report.push.pushed))
                      .bind(4, static_cast<int64_t>(report.push.failed))
                      .bind(5, report.pulled ? 1 : 0)
                      .bind(6, report.error)
                      .run();
  if (!inserted) return inserted;
  // The cut goes by distance from the business's newest id, not by counting rows: if kSyncLogKeep
  // were 200 and the newest id 1000, ids up to 800 would go. A fold adds no row, so it needs no
  // trim.
  auto trim = db.cached(
      "DELETE FROM sync_log WHERE business_id = ?1 AND id <= "
      "(SELECT max(id) FROM sync_log WHERE business_id = ?1) - ?2");
  if (!trim) return std::unexpected(trim.error());
  return trim->bind(1, business_id).bind(2, kSyncLogKeep).run();
}

// The order of these reads must match the SELECT in list_sync_runs.
DbResult<SyncRun> map_sync_run_row(const Statement& row) {
  RowReader read(row);
  SyncRun run;
  run.at = read.text();
  run.last_at = read.text();
  run.repeats = read.integer();
  run.pushed = read.integer();
  run.failed = read.integer();
  run.pulled = read.flag();
  run.error = read.optional_text();
  return read.finish(std::move(run));
}

DbResult<SyncedItem> map_synced_row(const Statement& row) {
  RowReader read(row);
  SyncedItem item;
  read_selected(read, item, kSyncedColumns);
  return read.finish(std::move(item));
}

DbResult<std::vector<SyncRun>> list_sync_runs(Db& db, std::string_view business_id, int64_t limit) {
  auto select = db.cached(
      "SELECT at, last_at, repeats, pushed, failed, pulled, error FROM sync_log\n"
      "WHERE business_id = ?1 ORDER BY id DESC LIMIT ?2");
  if (!select) return std::unexpected(select.error());
  select->bind(1, business_id).bind(2, clamp_limit(limit));
  return collect_rows<SyncRun>(*select, map_sync_run_row);
}

DbResult<std::vector<SyncedItem>> list_synced(Db& db, std::string_view business_id, int64_t limit) {
  // Ordered by outbox id, so a row that synced late is listed by when it was queued, not by
  // `synced_at`.
  static const std::string sql = fmt::format(
      "SELECT {} FROM outbox\n"
      "WHERE business_id = ?1 AND status = {} ORDER BY id DESC LIMIT ?2",
      select_list(kSyncedColumns, "", ""), sql_word(outbox_status::kSynced));
  auto select = db.cached(sql);
  if (!select) return std::unexpected(select.error());
  select->bind(1, business_id).bind(2, clamp_limit(limit));
  return collect_rows<SyncedItem>(*select, map_synced_row);
}

}  // namespace qzt
