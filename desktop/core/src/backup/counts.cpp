/*
 * Counts rows table by table: count_rows walks a fixed list of parts, lets count_table build and
 * run each query, and stores the result through a member pointer. Every count is a query of its
 * own and no transaction is opened here, so the figures fit together only while the caller keeps
 * writers out.
 */
#include "backup/counts.h"

#include <fmt/format.h>

#include <string>

#include "outbox/words.h"

namespace qzt {

DbResult<uint64_t> count_table(Db& db, std::optional<std::string_view> business_id,
                               std::string_view table, std::optional<std::string_view> condition) {
  const bool by_business = business_id && !business_id->empty();
  std::string sql = fmt::format("SELECT count(*) FROM {}", table);
  if (by_business) sql += " WHERE business_id = ?1";
  // With an id the condition follows as "WHERE business_id = ?1 AND is_active = 1"; without one it
  // takes the WHERE itself.
  if (condition) sql += fmt::format("{} {}", by_business ? " AND" : " WHERE", *condition);
  auto select = db.prepare(sql);
  if (!select) return std::unexpected(select.error());
  if (by_business) select->bind(1, *business_id);
  auto row = select->step();
  if (!row) return std::unexpected(row.error());
  // count(*) without GROUP BY gives one row even for an empty table, so no row is an error, not a
  // zero.
  if (!*row) return std::unexpected(DbError::sqlite(SQLITE_ERROR, "count(*) gave no row"));
  auto count = select->integer(0);
  if (!count) return std::unexpected(count.error());
  return static_cast<uint64_t>(*count);
}

DbResult<BackupCounts> count_rows(Db& db, std::optional<std::string_view> business_id) {
  // Static because the static kParts below keeps a view into this string.
  static const std::string kUnsentOutbox = "status != " + sql_word(outbox_status::kSynced);
  BackupCounts counts;
  struct Part {
    std::string_view table;
    std::optional<std::string_view> condition;
    uint64_t BackupCounts::*count;
  };
  static const Part kParts[] = {
      {"products", "is_active = 1", &BackupCounts::products},
      {"customers", std::nullopt, &BackupCounts::customers},
      {"money_locations", std::nullopt, &BackupCounts::money_locations},
      {"sales", std::nullopt, &BackupCounts::sales},
      {"held_sales", std::nullopt, &BackupCounts::held_sales},
      {"outbox", kUnsentOutbox, &BackupCounts::queued_outbox},
      {"local_overrides", std::nullopt, &BackupCounts::local_overrides},
      {"api_snapshots", std::nullopt, &BackupCounts::snapshots},
  };
  for (const Part& part : kParts) {
    auto count = count_table(db, business_id, part.table, part.condition);
    if (!count) return std::unexpected(count.error());
    counts.*part.count = *count;
  }
  return counts;
}

}  // namespace qzt
