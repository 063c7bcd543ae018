#include "sync/push_rows.h"

#include <fmt/format.h>

#include "db/row_reader.h"
#include "invariant.h"
#include "json/json_text.h"
#include "json/strict.h"
#include "outbox/row_writes.h"
#include "outbox/words.h"
#include "till/sale_rows.h"

namespace qzt {

namespace {

std::optional<std::string> fiscal_text(const nlohmann::json& answer) {
  const nlohmann::json* fiscal = json::find_member(answer, "fiscal");
  if (fiscal == nullptr || fiscal->is_null()) return std::nullopt;
  return json_text(*fiscal);
}

}  // namespace

DbResult<std::optional<QueuedRow>> next_queued_row(Db& db, std::string_view business_id,
                                                   int64_t after) {
  static const std::string sql = fmt::format(
      "SELECT id, client_ref, kind, method, path, payload_json FROM outbox\n"
      "WHERE business_id = ?1 AND status = {} AND id > ?2 ORDER BY id LIMIT 1",
      sql_word(outbox_status::kQueued));
  auto select = db.cached(sql);
  if (!select) return std::unexpected(select.error());
  select->bind(1, business_id).bind(2, after);
  return first_row<QueuedRow>(*select, [](const Statement& found) {
    RowReader read(found);
    QueuedRow row;
    row.id = read.integer();
    row.client_ref = read.text();
    row.kind = read.text();
    row.method = read.text();
    row.path = read.text();
    row.payload_json = read.text();
    return read.finish(std::move(row));
  });
}

DbResult<> mark_synced(Db& db, const QueuedRow& row, const nlohmann::json& answer,
                       std::string_view time) {
  QZT_ASSERT(db.in_transaction(),
             "a row is marked synced inside a transaction, with its sale's receipt");
  if (auto synced = mark_row_synced(db, row.client_ref, json_text(answer), time); !synced) {
    return synced;
  }
  if (row.kind != outbox_kind::kPosSale) return {};
  return record_server_receipt(
      db, row.client_ref,
      {json::string_member(answer, "receipt_number"), json::string_member(answer, "transaction_id"),
       fiscal_text(answer)});
}

}  // namespace qzt
