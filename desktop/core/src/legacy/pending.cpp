/*
 * Turns rows of the old pending tables into POSTs in the outbox. import_pending_table drives the
 * work: it fits the query to the table's columns, reads the whole result through the mapper it is
 * given, then checks and inserts row by row. A mapper settles only kind, path and body; the
 * fallback business and the check of path and client reference come later, in the insert loop. The
 * counters in LegacyConversion add up over the tables of one run, and an error leaves them and the
 * earlier inserts as they stand, for the caller to roll back.
 */
#include "legacy/pending.h"

#include <fmt/format.h>

#include <limits>
#include <vector>

#include "api/client.h"
#include "db/row_reader.h"
#include "json/json.h"
#include "json/json_text.h"
#include "json/strict.h"
#include "legacy/old_db.h"
#include "legacy/old_json.h"
#include "legacy/rows.h"
#include "log.h"
#include "outbox/queued_path.h"
#include "outbox/row_writes.h"
#include "outbox/words.h"

namespace qzt {

namespace {

// The first present of the three quantity members; a present one that is no
// 64-bit integer gives 0 without looking further.
int64_t old_quantity(const nlohmann::json& payload) {
  // The order decides, and a present member ends the search: {"quantity": "5", "qty": 3} gives 0,
  // not 3.
  for (const char* key : {"quantity", "qty", "delta_qty"}) {
    if (const nlohmann::json* member = json::find_member(payload, key)) {
      return json::strict_integer(*member).value_or(0);
    }
  }
  return 0;
}

int64_t magnitude(int64_t q) {
  // -2^63 has no positive counterpart in int64_t, so negating it would overflow, which is
  // undefined behaviour.
  if (q == std::numeric_limits<int64_t>::min()) return 0;
  return q < 0 ? -q : q;
}

nlohmann::json member_or_null(const nlohmann::json& payload, const char* key) {
  const nlohmann::json* member = json::find_member(payload, key);
  return member ? *member : nlohmann::json();
}

}  // namespace

// A false answer is still a success, so a caller must test for the error first and only then read
// the value.
std::expected<bool, std::string> LegacyOutboxWriter::insert(
    std::string_view client_ref, std::string_view business_id, std::string_view kind,
    std::string_view path, const nlohmann::json& payload, std::string_view created_at) {
  const std::string payload_json = json_text(payload);
  auto inserted =
      insert_outbox_row(*store_, {client_ref, business_id, kind, path, payload_json, created_at},
                        IfQueuedBefore::Keep);
  if (!inserted) return std::unexpected(std::move(inserted.error().message));
  return *inserted;
}

// Each read takes the next column, so the order of these statements must follow the query's select
// list. A column that fails shows only at finish(), which makes the whole row none.
std::optional<LegacyOutboxRow> map_pending_customer(const Statement& row, const LegacyConversion&) {
  RowReader read(row);
  LegacyOutboxRow out;
  out.client_ref = read.text();
  std::string name = read.text();
  std::optional<std::string> phone = read.optional_text();
  out.created_at = read.text();
  out.business_id = read.optional_text();
  out.kind = outbox_kind::kCustomer;
  out.path = "/customers";
  // A missing phone stays in the body as an explicit null: {"name": "Ann", "phone": null}.
  out.payload = {{"name", std::move(name)},
                 {"phone", phone ? nlohmann::json(*phone) : nlohmann::json()}};
  return row_or_none(read.finish(std::move(out)));
}

std::optional<LegacyOutboxRow> map_pending_product(const Statement& row, const LegacyConversion&) {
  RowReader read(row);
  LegacyOutboxRow out;
  out.client_ref = read.text();
  const std::string payload = read.text();
  out.created_at = read.text();
  out.business_id = read.optional_text();
  out.kind = outbox_kind::kProduct;
  out.path = "/products";
  // A payload that does not parse still makes a row, with a null body: the later check looks at
  // client reference and path only.
  out.payload = parsed_or_null(payload);
  return row_or_none(read.finish(std::move(out)));
}

std::optional<LegacyOutboxRow> map_pending_stock_move(const Statement& row,
                                                      const LegacyConversion& conversion) {
  RowReader read(row);
  LegacyOutboxRow out;
  out.client_ref = read.text();
  const std::string product_id = read.text();
  const std::string kind = read.text();
  const std::string payload_text = read.text();
  out.created_at = read.text();
  out.business_id = read.optional_text();
  // Finished before anything is derived, because the strings above count only when no column
  // failed. An unreadable row must end as none, not as a row with an empty path, which would be
  // counted as skipped.
  auto checked = read.finish(std::move(out));
  if (!checked) return std::nullopt;
  out = std::move(*checked);
  out.kind = outbox_kind::kStockMove;
  auto segment = path_segment(product_id);
  // The row is returned rather than dropped, so that unqueueable_reason turns its empty path down
  // and it is logged and counted.
  if (!segment) return out;  // no path: never sent

  const nlohmann::json p = parsed_or_null(payload_text);
  const int64_t q = old_quantity(p);
  auto money = json::string_member(p, "money_location_id");
  // This also covers a payload whose money_location_id is there but is not a string.
  if (!money) money = conversion.default_money_location;
  const nlohmann::json money_json = money ? nlohmann::json(*money) : nlohmann::json();
  // A receipt drops the sign and an adjustment keeps it: q = -4 is sent as qty 4 here, but as
  // delta_qty -4 in the other branch.
  if (kind == "receipt") {
    out.path = fmt::format("/products/{}/stock-receipts", *segment);
    out.payload = {{"money_location_id", money_json},
                   {"note", member_or_null(p, "note")},
                   {"qty", magnitude(q)}};
  } else {
    out.path = fmt::format("/products/{}/stock-adjustments", *segment);
    out.payload = {{"delta_qty", q},
                   {"money_location_id", money_json},
                   {"note", member_or_null(p, "note")},
                   {"reason", json::string_member(p, "reason").value_or("correction")}};
  }
  return out;
}

std::optional<LegacyOutboxRow> map_pending_cash_movement(const Statement& row,
                                                         const LegacyConversion&) {
  RowReader read(row);
  LegacyOutboxRow out;
  out.client_ref = read.text();
  const std::string shift_id = read.text();
  const std::string payload = read.text();
  out.created_at = read.text();
  out.business_id = read.optional_text();
  auto checked = read.finish(std::move(out));
  if (!checked) return std::nullopt;
  out = std::move(*checked);
  out.kind = outbox_kind::kCashMovement;
  auto segment = path_segment(shift_id);
  // The payload is not parsed for such a row, since it never reaches the outbox.
  if (!segment) return out;  // no path: never sent
  out.path = fmt::format("/pos/shifts/{}/cash-movements", *segment);
  out.payload = parsed_or_null(payload);
  return out;
}

std::optional<std::string_view> unqueueable_reason(std::string_view client_ref,
                                                   std::string_view path) {
  // The client reference is tested first, so a row that fails both tests is logged with this
  // reason alone. The texts are literals, so the returned view stays valid.
  if (!api::usable_idempotency_key(client_ref))
    return "it has no client reference that can be sent";
  if (!is_queueable_path(path)) return "its id can't be one path segment";
  return std::nullopt;
}

void log_skipped_row(std::string_view table, int64_t old_rowid, std::string_view client_ref,
                     std::string_view reason) {
  logger()->warn("legacy import: skipped row {} of {} ({:?}): {}", old_rowid, table, client_ref,
                 reason);
}

LegacyRead<std::string> with_business_column(Db& old, std::string_view table,
                                             std::string_view query) {
  auto column = legacy_column_or_null(old, table, "business_id");
  if (!column) return std::unexpected(std::move(column.error()));
  constexpr std::string_view kSlot = "{biz}";
  std::string out;
  out.reserve(query.size());
  for (size_t at = 0;;) {
    const size_t found = query.find(kSlot, at);
    // On the last pass found is npos, and substr cuts the oversized length down to the rest of the
    // query. Without the column, "SELECT {biz}, rowid" becomes "SELECT NULL, rowid".
    out.append(query.substr(at, found - at));
    if (found == std::string_view::npos) return out;
    out.append(*column);
    at = found + kSlot.size();
  }
}

std::expected<void, std::string> import_pending_table(LegacyConversion& conversion,
                                                      std::string_view table,
                                                      std::string_view query,
                                                      const LegacyRowMapper& map) {
  auto exists = legacy_table_exists(conversion.old, table);
  if (!exists) return std::unexpected(std::move(exists.error()));
  // A missing table is a success with nothing to do, and the counters stay as they were.
  if (!*exists) return {};
  auto sql = with_business_column(conversion.old, table, query);
  if (!sql) return std::unexpected(std::move(sql.error()));
  std::vector<LegacyOutboxRow> rows;
  {
    auto select = conversion.old.prepare(*sql);
    if (!select) return std::unexpected(legacy_error_text(select.error()));
    auto read = read_legacy_rows<LegacyOutboxRow>(*select, [&](const Statement& row) {
      std::optional<LegacyOutboxRow> out = map(row, conversion);
      if (out) out->old_rowid = legacy_rowid(row);
      return out;
    });
    if (!read) return std::unexpected(std::move(read.error()));
    rows = std::move(*read);
  }  // the old statement is finished before the first write

  for (const LegacyOutboxRow& row : rows) {
    // Tested before the insert, so a row that could never be sent takes no place in the outbox.
    if (auto reason = unqueueable_reason(row.client_ref, row.path)) {
      log_skipped_row(table, row.old_rowid, row.client_ref, *reason);
      ++conversion.skipped;
      continue;
    }
    const std::string& business = row.business_id && !row.business_id->empty()
                                      ? *row.business_id
                                      : conversion.default_business;
    auto inserted = conversion.outbox.insert(row.client_ref, business, row.kind, row.path,
                                             row.payload, row.created_at);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    // The conditional picks the counter to raise. When two old rows share a client reference new
    // to the outbox, the first counts in other_writes and the second in already_here.
    ++(*inserted ? conversion.other_writes : conversion.already_here);
  }
  return {};
}

}  // namespace qzt
