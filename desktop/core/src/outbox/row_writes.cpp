#include "outbox/row_writes.h"

#include <fmt/format.h>

#include <string>

#include "json/string_replace.h"
#include "outbox/outbox.h"
#include "outbox/words.h"
#include "text/tokens.h"

namespace qzt {

namespace {

DbResult<> update_row(Db& db, std::string_view sql, int64_t id, std::string_view error) {
  auto update = db.cached(sql);
  if (!update) return std::unexpected(update.error());
  return update->bind(1, error).bind(2, id).run();
}

}  // namespace

DbResult<bool> insert_outbox_row(Db& db, const NewOutboxRow& row, IfQueuedBefore if_there) {
  static const std::string insert =
      "INSERT INTO outbox (client_ref, business_id, kind, method, path, payload_json, created_at)\n"
      "VALUES (?1, ?2, ?3, 'POST', ?4, ?5, ?6)";
  static const std::string insert_or_keep =
      "INSERT OR IGNORE" + insert.substr(std::string_view("INSERT").size());
  auto statement = db.cached(if_there == IfQueuedBefore::Keep ? insert_or_keep : insert);
  if (!statement) return std::unexpected(statement.error());
  if (auto ran = statement->bind(1, row.client_ref)
                     .bind(2, row.business_id)
                     .bind(3, row.kind)
                     .bind(4, row.path)
                     .bind(5, row.payload_json)
                     .bind(6, row.created_at)
                     .run();
      !ran) {
    return std::unexpected(ran.error());
  }
  return db.changes() == 1;
}

DbResult<> count_attempt(Db& db, int64_t id) {
  auto update = db.cached("UPDATE outbox SET attempts = min(attempts + 1, ?2) WHERE id = ?1");
  if (!update) return std::unexpected(update.error());
  return update->bind(1, id).bind(2, kMaxOutboxAttempts).run();
}

DbResult<> mark_row_synced(Db& db, std::string_view client_ref, std::string_view result_json,
                           std::string_view time) {
  static const std::string sql = fmt::format(
      "UPDATE outbox SET status = {}, error = NULL, result_json = ?1, synced_at = ?2 "
      "WHERE client_ref = ?3",
      sql_word(outbox_status::kSynced));
  auto synced = db.cached(sql);
  if (!synced) return std::unexpected(synced.error());
  return synced->bind(1, result_json).bind(2, time).bind(3, client_ref).run();
}

DbResult<> mark_failed(Db& db, int64_t id, std::string_view error) {
  static const std::string sql = fmt::format(
      "UPDATE outbox SET status = {}, error = ?1 WHERE id = ?2", sql_word(outbox_status::kFailed));
  return update_row(db, sql, id, error);
}

DbResult<> keep_error(Db& db, int64_t id, std::string_view error) {
  return update_row(db, "UPDATE outbox SET error = ?1 WHERE id = ?2", id, error);
}

DbResult<bool> retry_failed(Db& db, std::string_view business_id, std::string_view client_ref) {
  static const std::string sql = fmt::format(
      "UPDATE outbox SET status = {}, error = NULL "
      "WHERE business_id = ?1 AND client_ref = ?2 AND status = {}",
      sql_word(outbox_status::kQueued), sql_word(outbox_status::kFailed));
  // A transaction of its own: a commit kept after its sync failed
  // (db/failed_write.h) then keeps the statement's count of rows.
  auto tx = Transaction::write(db);
  if (!tx) return std::unexpected(tx.error());
  auto update = db.cached(sql);
  if (!update) return std::unexpected(update.error());
  if (auto ran = update->bind(1, business_id).bind(2, client_ref).run(); !ran) {
    return std::unexpected(ran.error());
  }
  const bool changed = db.changes() == 1;
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return changed;
}

RowText with_id_replaced(std::string_view path, std::string_view payload_json,
                         std::string_view old_id, std::string_view new_id) {
  return {replace_whole_token(path, old_id, new_id),
          replace_json_string(payload_json, old_id, new_id)};
}

DbResult<> rewrite_row(Db& db, int64_t id, const RowText& text) {
  auto update = db.cached("UPDATE outbox SET path = ?1, payload_json = ?2 WHERE id = ?3");
  if (!update) return std::unexpected(update.error());
  return update->bind(1, text.path).bind(2, text.payload_json).bind(3, id).run();
}

}  // namespace qzt
