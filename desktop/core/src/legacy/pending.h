// The old version's queued writes as outbox rows of the store. Each old
// pending table (customers, products, stock moves, cash movements) is read
// whole, then each queued row becomes one POST in the outbox under its old
// client reference, which the server takes as the idempotency key: a write
// the outbox holds already (queued, failed or synced) is passed over and
// left exactly as it is. All of it runs inside the import's transaction.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "legacy/old_db.h"

namespace qzt {

// One old queued write, ready for the outbox.
struct LegacyOutboxRow {
  std::string client_ref;                  // unchanged
  std::string kind;                        // "customer", "product", "stock_move", "cash_movement"
  std::string path;                        // the POST's API path; empty: see the mappers
  std::string created_at;                  // unchanged
  nlohmann::json payload;                  // the request body
  std::optional<std::string> business_id;  // none: column missing or NULL
  int64_t old_rowid = 0;                   // the old row's rowid, for the log
};

// The outbox insert of one import run: insert_outbox_row() with the payload
// as json_text(), keeping a row whose client reference is there already;
// status and attempts take the table's defaults.
class LegacyOutboxWriter {
 public:
  explicit LegacyOutboxWriter(Db& store) : store_(&store) {}

  // true: the row was inserted; false: the outbox holds that client
  // reference already. A failure is SQLite's own text, without
  // "local database: ".
  std::expected<bool, std::string> insert(std::string_view client_ref, std::string_view business_id,
                                          std::string_view kind, std::string_view path,
                                          const nlohmann::json& payload,
                                          std::string_view created_at);

 private:
  Db* store_;
};

// What the four tables' conversion shares within one run.
struct LegacyConversion {
  Db& old;
  LegacyOutboxWriter& outbox;
  std::string default_business;                       // for rows without a business of their own
  std::optional<std::string> default_money_location;  // stock moves only
  int64_t other_writes = 0;                           // rows inserted
  int64_t already_here = 0;  // rows passed over: their client_ref was queued before
  int64_t skipped = 0;       // rows that could never be sent (unqueueable_reason)
};

// One result row of a pending table's query to its outbox row; none when the
// row is unreadable (a required column NULL or not text), so that it is
// passed over and counted nowhere. A row whose id cannot stand in a path
// gets an empty path.
using LegacyRowMapper =
    std::function<std::optional<LegacyOutboxRow>(const Statement& row, const LegacyConversion&)>;

// Columns: client_ref, name, phone (text or NULL), created_at, business.
// POST "/customers" with {name, phone}.
std::optional<LegacyOutboxRow> map_pending_customer(const Statement& row, const LegacyConversion&);
// Columns: client_ref, payload_json, created_at, business. POST "/products"
// with the old payload parsed (null when it does not parse).
std::optional<LegacyOutboxRow> map_pending_product(const Statement& row, const LegacyConversion&);
// Columns: client_ref, product_id, kind, payload_json, created_at, business.
// The old quantity q is the first present of `quantity`, `qty`, `delta_qty`
// when it is a 64-bit integer, else 0. Kind "receipt": POST
// "/products/{id}/stock-receipts" with {money_location_id, note, qty: |q|}
// (q = -2^63 gives 0); any other kind: "/products/{id}/stock-adjustments"
// with {delta_qty: q, money_location_id, note, reason}. money_location_id is
// the payload's string, else the default money location, else null; note
// is the payload's value or null; reason the payload's string, else
// "correction". The product id is one percent-encoded path segment; the
// path is empty when it cannot be one (path_segment).
std::optional<LegacyOutboxRow> map_pending_stock_move(const Statement& row,
                                                      const LegacyConversion& conversion);
// Columns: client_ref, shift_id, payload_json, created_at, business. POST
// "/pos/shifts/{id}/cash-movements" with the old payload parsed (null when
// it does not parse); the shift id is one percent-encoded path segment, and
// the path empty when it cannot be one.
std::optional<LegacyOutboxRow> map_pending_cash_movement(const Statement& row,
                                                         const LegacyConversion&);

// Why an old row could never be sent, or none: its client reference cannot
// be the idempotency key (api::usable_idempotency_key, an empty one
// included), or its path is not one the program sends (is_queueable_path: an
// id that cannot be one path segment). Such a row is passed over and counted
// as skipped.
std::optional<std::string_view> unqueueable_reason(std::string_view client_ref,
                                                   std::string_view path);

// Logs a row passed over by unqueueable_reason at warning level: its table,
// its old rowid, its client reference (escaped) and the reason; never its
// payload.
void log_skipped_row(std::string_view table, int64_t old_rowid, std::string_view client_ref,
                     std::string_view reason);

// Queues the table's queued rows: nothing when the table is missing; "{biz}"
// in the query becomes `business_id` when the table has that column, else
// NULL, and the query's last column is the old `rowid` (after the mapper's
// own). Every row is read, then each is inserted under its own business
// when that is non-empty text, else the default one, counting other_writes
// or already_here; a row with an unqueueable_reason is logged and counted
// in skipped instead. A failure to read the old table (legacy_has_column,
// the query's prepare or a step) or to insert answers SQLite's own text;
// the caller rolls back.
std::expected<void, std::string> import_pending_table(LegacyConversion& conversion,
                                                      std::string_view table,
                                                      std::string_view query,
                                                      const LegacyRowMapper& map);

// The query with every "{biz}" replaced by `business_id` or NULL, as the
// table has that column or not.
LegacyRead<std::string> with_business_column(Db& old, std::string_view table,
                                             std::string_view query);

}  // namespace qzt
