/*
 * Runs the outbox's SQL on the caller's connection and hands each database error back as the
 * DbResult's error. The inserts take their column list from inserted(), so that a statement and
 * the values bound to it share one order; a NewOutboxRow is first widened to a full OutboxRow and
 * then goes the same way. State changes are single UPDATEs keyed by id or by client_ref. An update
 * that matches no row still succeeds, and of the updates only retry_failed tells its caller
 * whether a row changed.
 */
#include "outbox/row_writes.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "json/string_replace.h"
#include "outbox/outbox.h"
#include "outbox/words.h"
#include "text/tokens.h"

namespace qzt {

namespace {

// Binds the error as ?1 and the id as ?2, the reverse of its own parameter order; a statement
// passed in must number them that way.
DbResult<> update_row(Db& db, std::string_view sql, int64_t id, std::string_view error) {
  auto update = db.cached(sql);
  if (!update) return std::unexpected(update.error());
  return update->bind(1, error).bind(2, id).run();
}

const std::vector<std::string_view>& inserted() {
  static const std::vector<std::string_view> names = inserted_names(kOutboxColumns);
  return names;
}

}  // namespace

OutboxRow new_outbox_row(const NewOutboxRow& row) {
  OutboxRow out;
  out.client_ref = row.client_ref;
  out.business_id = row.business_id;
  out.kind = row.kind;
  out.method = "POST";
  out.path = row.path;
  out.payload_json = row.payload_json;
  out.created_at = row.created_at;
  return out;
}

DbResult<bool> insert_outbox_row(Db& db, const OutboxRow& row, IfQueuedBefore if_there) {
  static const std::string insert = insert_sql("", kOutboxTable, inserted());
  static const std::string insert_or_keep = insert_sql("OR IGNORE ", kOutboxTable, inserted());
  const std::string& sql = if_there == IfQueuedBefore::Keep ? insert_or_keep : insert;
  if (auto ran = insert_row(db, sql, row, kOutboxColumns); !ran) {
    return std::unexpected(ran.error());
  }
  // OR IGNORE turns a client_ref conflict into a run that succeeds and changes 0 rows, hence false
  // with Keep; with the plain insert the same conflict has already returned as an error. The count
  // belongs to the last write on the connection, so nothing may write in between.
  return db.changes() == 1;
}

DbResult<bool> insert_outbox_row(Db& db, const NewOutboxRow& row, IfQueuedBefore if_there) {
  return insert_outbox_row(db, new_outbox_row(row), if_there);
}

std::optional<std::string> outbox_insert_sql(std::span<const std::string_view> picked,
                                             bool replace) {
  // OR REPLACE deletes the row with the same client_ref before it inserts, so the replacement gets
  // a fresh id and not the old row's place in the order.
  return checked_insert_sql(replace ? "OR REPLACE " : "", kOutboxTable, inserted(), picked);
}

DbResult<> count_attempt(Db& db, int64_t id) {
  // The cap is applied inside the statement, so no read comes first and a row already at the limit
  // stays there.
  auto update = db.cached("UPDATE outbox SET attempts = min(attempts + 1, ?2) WHERE id = ?1");
  if (!update) return std::unexpected(update.error());
  return update->bind(1, id).bind(2, kMaxOutboxAttempts).run();
}

// The status is not tested: whatever it was, the row ends as synced, and client_ref being unique
// keeps this to one row at most.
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
  // Leaves status and attempts alone; counting is count_attempt's part.
  return update_row(db, "UPDATE outbox SET error = ?1 WHERE id = ?2", id, error);
}

// The test for the failed status makes a retry of a queued or synced row, or a second retry in a
// row, match nothing and return false.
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
  // Both columns change in one statement, so a failed write cannot leave a rewritten path beside
  // the old payload.
  auto update = db.cached("UPDATE outbox SET path = ?1, payload_json = ?2 WHERE id = ?3");
  if (!update) return std::unexpected(update.error());
  return update->bind(1, text.path).bind(2, text.payload_json).bind(3, id).run();
}

}  // namespace qzt
