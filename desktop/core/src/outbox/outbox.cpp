/*
 * Adds cash movements to the outbox table and reads back what still waits there. enqueue checks
 * kind and path with may_enqueue, makes the client reference, inserts the row and answers the
 * reference. list_pending selects the columns named in kPendingColumns, and map_pending_row reads
 * each row through the same tuple. newest_outbox_id looks at the whole table, whatever the
 * business or status.
 */
#include "outbox/outbox.h"

#include <fmt/format.h>

#include "db/columns.h"
#include "db/row_reader.h"
#include "json/json_text.h"
#include "outbox/queued_path.h"
#include "outbox/row_writes.h"
#include "outbox/words.h"
#include "uuid.h"

namespace qzt {

namespace {

constexpr std::string_view kShiftsPrefix = "/pos/shifts/";

// Pairs each table column with the OutboxItem member it fills. The select list and the row reading
// both come from this tuple, so their order cannot drift apart; a new listed column is added here.
constexpr auto kPendingColumns =
    std::make_tuple(column_as(kOutboxColumns, &OutboxRow::client_ref, &OutboxItem::client_ref),
                    column_as(kOutboxColumns, &OutboxRow::kind, &OutboxItem::kind),
                    column_as(kOutboxColumns, &OutboxRow::status, &OutboxItem::status),
                    column_as(kOutboxColumns, &OutboxRow::attempts, &OutboxItem::attempts),
                    column_as(kOutboxColumns, &OutboxRow::error, &OutboxItem::error),
                    column_as(kOutboxColumns, &OutboxRow::created_at, &OutboxItem::created_at));

}  // namespace

bool may_enqueue(std::string_view kind, std::string_view path) {
  // The prefix alone does not settle it: "/pos/shifts/../sales" begins correctly, but
  // is_queueable_path() refuses its ".." segment.
  return kind == outbox_kind::kCashMovement && path.size() >= kShiftsPrefix.size() &&
         path.starts_with(kShiftsPrefix) && is_queueable_path(path);
}

std::expected<std::string, EnqueueError> enqueue(Db& db, std::string_view business_id,
                                                 std::string_view kind, std::string_view path,
                                                 const nlohmann::json& payload,
                                                 std::string_view created_at) {
  // Checked before anything is made, so a refused write leaves no row.
  if (!may_enqueue(kind, path)) {
    return std::unexpected(EnqueueError{EnqueueError::Kind::Refused,
                                        fmt::format("{} can't be queued to {}", kind, path)});
  }
  // The reference is part of the inserted row, and the caller gets it only after the insert has
  // succeeded.
  std::string client_ref = new_client_ref();
  const std::string payload_json = json_text(payload);
  auto inserted =
      insert_outbox_row(db, {client_ref, business_id, kind, path, payload_json, created_at});
  if (!inserted) {
    return std::unexpected(EnqueueError{EnqueueError::Kind::Store, inserted.error().message});
  }
  return client_ref;
}

DbResult<OutboxItem> map_pending_row(const Statement& row) {
  RowReader read(row);
  OutboxItem item;
  read_selected(read, item, kPendingColumns);
  // finish() settles whether the caller gets the item or an error, so `item` must not be used
  // without it.
  return read.finish(std::move(item));
}

DbResult<std::vector<OutboxItem>> list_pending(Db& db, std::string_view business_id) {
  // Built once, on the first call: the two status words are constants, and only the business id is
  // bound per call. With 250 rows waiting, the 50 with the lowest ids are left out.
  static const std::string sql = fmt::format(
      "SELECT {} FROM outbox\n"
      "WHERE business_id = ?1 AND status IN ({}, {}) ORDER BY id DESC LIMIT 200",
      select_list(kPendingColumns, "", ""), sql_word(outbox_status::kQueued),
      sql_word(outbox_status::kFailed));
  return select_rows<OutboxItem>(db, sql, business_id, map_pending_row);
}

DbResult<int64_t> newest_outbox_id(Db& db) {
  // max() over an empty table is NULL, which coalesce turns into 0; without it integer() would
  // meet a NULL.
  auto newest = db.cached("SELECT coalesce(max(id), 0) FROM outbox");
  if (!newest) return std::unexpected(newest.error());
  auto row = newest->step();
  if (!row) return std::unexpected(row.error());
  // An aggregate without GROUP BY gives one row even for an empty table; the 0 for no row is the
  // same answer as for that table.
  return *row ? newest->integer(0) : DbResult<int64_t>(0);
}

}  // namespace qzt
