#include "outbox/queue_counts.h"

#include <fmt/format.h>

#include <string>

#include "invariant.h"
#include "outbox/words.h"

namespace qzt {

DbResult<QueueCounts> queue_counts(Db& db, std::string_view business_id) {
  // The two counts are kept per business and status in outbox_counts (by the
  // outbox's triggers); the oldest queued row is the first queued (by id),
  // one seek of ix_outbox_status. Nothing here grows with the history.
  static const std::string sql = fmt::format(
      "SELECT\n"
      "coalesce((SELECT n FROM outbox_counts WHERE business_id = ?1 AND status = {0}), 0),\n"
      "coalesce((SELECT n FROM outbox_counts WHERE business_id = ?1 AND status = {1}), 0),\n"
      "(SELECT created_at FROM outbox WHERE business_id = ?1 AND status = {0}\n"
      " ORDER BY id LIMIT 1)",
      sql_word(outbox_status::kQueued), sql_word(outbox_status::kFailed));
  auto select = db.cached(sql);
  if (!select) return std::unexpected(select.error());
  auto row = select->bind(1, business_id).step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(DbError::sqlite(SQLITE_ERROR, "the count gave no row"));
  QueueCounts counts;
  auto queued = select->integer(0);
  if (!queued) return std::unexpected(queued.error());
  auto failed = select->integer(1);
  if (!failed) return std::unexpected(failed.error());
  auto oldest = select->optional_text(2);
  if (!oldest) return std::unexpected(oldest.error());
  // The triggers add one for each row that takes a status and take one off
  // for each that leaves it.
  QZT_ASSERT(*queued >= 0 && *failed >= 0, "the outbox's kept counts are never below zero");
  counts.queued = *queued;
  counts.failed = *failed;
  counts.oldest_queued_at = std::move(*oldest);
  return counts;
}

}  // namespace qzt
