#include "outbox/queue_counts.h"

#include <fmt/format.h>

#include <string>

#include "outbox/words.h"

namespace qzt {

DbResult<QueueCounts> queue_counts(Db& db, std::string_view business_id) {
  static const std::string sql = fmt::format(
      "SELECT\n"
      "coalesce(sum(status = {0}), 0),\n"
      "coalesce(sum(status = {1}), 0),\n"
      "min(CASE WHEN status = {0} THEN created_at END)\n"
      "FROM outbox WHERE business_id = ?1",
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
  counts.queued = *queued;
  counts.failed = *failed;
  counts.oldest_queued_at = std::move(*oldest);
  return counts;
}

}  // namespace qzt
