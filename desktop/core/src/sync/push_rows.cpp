/*
 * Walks the outbox forward by id, one row per call, and writes what an accepted request changes.
 * The caller passes the last id it handled, so a row that stays queued is not met twice in one
 * walk. The client reference taken from the read row is what later finds both the outbox row and
 * its sale.
 */
#include "sync/push_rows.h"

#include <fmt/format.h>

#include "db/columns.h"
#include "db/row_reader.h"
#include "json/json_text.h"
#include "json/strict.h"
#include "outbox/row_writes.h"
#include "outbox/words.h"
#include "till/sale_rows.h"

namespace qzt {

namespace {

// The SELECT list and the row reader both go through this tuple, so their column order can't drift
// apart.
constexpr auto kQueuedColumns =
    std::make_tuple(column_as(kOutboxColumns, &OutboxRow::id, &QueuedRow::id),
                    column_as(kOutboxColumns, &OutboxRow::client_ref, &QueuedRow::client_ref),
                    column_as(kOutboxColumns, &OutboxRow::kind, &QueuedRow::kind),
                    column_as(kOutboxColumns, &OutboxRow::method, &QueuedRow::method),
                    column_as(kOutboxColumns, &OutboxRow::path, &QueuedRow::path),
                    column_as(kOutboxColumns, &OutboxRow::payload_json, &QueuedRow::payload_json));

std::optional<std::string> fiscal_text(const nlohmann::json& answer) {
  const nlohmann::json* fiscal = json::find_member(answer, "fiscal");
  // A JSON null counts as missing, while an empty object is kept as its text.
  if (fiscal == nullptr || fiscal->is_null()) return std::nullopt;
  return json_text(*fiscal);
}

}  // namespace

DbResult<std::optional<QueuedRow>> next_queued_row(Db& db, std::string_view business_id,
                                                   int64_t after) {
  // With ids 3, 5 and 9 queued, `after` = 5 gives 9, and `after` = 9 gives none.
  static const std::string sql = fmt::format(
      "SELECT {} FROM outbox\n"
      "WHERE business_id = ?1 AND status = {} AND id > ?2 ORDER BY id LIMIT 1",
      select_list(kQueuedColumns, "", ""), sql_word(outbox_status::kQueued));
  auto select = db.cached(sql);
  if (!select) return std::unexpected(select.error());
  select->bind(1, business_id).bind(2, after);
  return first_row<QueuedRow>(*select, [](const Statement& found) {
    RowReader read(found);
    QueuedRow row;
    read_selected(read, row, kQueuedColumns);
    return read.finish(std::move(row));
  });
}

DbResult<> record_accepted(Db& db, const QueuedRow& row, const nlohmann::json& answer,
                           std::string_view time) {
  if (auto synced = mark_row_synced(db, row.client_ref, json_text(answer), time); !synced) {
    return synced;
  }
  // Rows of another kind have no sale to update, so they end here.
  if (row.kind != outbox_kind::kPosSale) return {};
  return record_server_receipt(
      db, row.client_ref,
      {json::string_member(answer, "receipt_number"), json::string_member(answer, "transaction_id"),
       fiscal_text(answer)});
}

}  // namespace qzt
