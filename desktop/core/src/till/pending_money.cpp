/*
 * Splits a business's unsynced sales into amounts per money location. One joined query gives each
 * sale with its outbox status and payload, read_row maps it by the column list the select was
 * built from, and add_entries divides it by the payload's payment legs. A sale can give no entry,
 * one or several, so the query's limit bounds the sales read and not the entries returned.
 */
#include "till/pending_money.h"

#include <fmt/format.h>

#include <string>

#include "db/columns.h"
#include "db/row_reader.h"
#include "outbox/row_writes.h"
#include "outbox/words.h"
#include "till/amounts.h"
#include "till/qty_text.h"
#include "till/sale_rows.h"
#include "till/stored_payload.h"

namespace qzt {

namespace {

// One sale joined with its outbox row. The plain amount and account come from the sale's columns,
// while the payload tells whether the sale was on account or split.
struct PendingRow {
  std::string client_ref;
  std::string provisional_no;
  std::string money_location_id;
  std::optional<std::string> customer_name;
  std::string currency;
  int64_t total_minor = 0;
  int64_t rounding_minor = 0;
  std::string lines_json;
  std::string created_at;
  std::string status;
  std::string payload_json;
};

// The sale's columns under s, its outbox row's under o.
constexpr auto kPendingColumns = std::make_tuple(
    column_as(kSaleColumns, &SaleRow::client_ref, &PendingRow::client_ref),
    column_as(kSaleColumns, &SaleRow::provisional_no, &PendingRow::provisional_no),
    column_as(kSaleColumns, &SaleRow::money_location_id, &PendingRow::money_location_id),
    column_as(kSaleColumns, &SaleRow::customer_name, &PendingRow::customer_name),
    column_as(kSaleColumns, &SaleRow::currency, &PendingRow::currency),
    column_as(kSaleColumns, &SaleRow::total_minor, &PendingRow::total_minor),
    column_as(kSaleColumns, &SaleRow::rounding_minor, &PendingRow::rounding_minor),
    column_as(kSaleColumns, &SaleRow::lines_json, &PendingRow::lines_json),
    column_as(kSaleColumns, &SaleRow::created_at, &PendingRow::created_at),
    joined_as(kOutboxColumns, &OutboxRow::status, &PendingRow::status),
    joined_as(kOutboxColumns, &OutboxRow::payload_json, &PendingRow::payload_json));

// Read from the business's queued and failed outbox rows (ix_outbox_status),
// never its synced history, newest recorded first: by outbox id, which a
// clock set back does not reorder.
const std::string kPendingSales = fmt::format(
    "SELECT {}\n"
    "FROM sales s JOIN outbox o ON o.client_ref = s.client_ref AND o.business_id = s.business_id\n"
    "WHERE s.business_id = ?1 AND o.status IN ({}, {})\n"
    "ORDER BY o.id DESC LIMIT ?2",
    select_list(kPendingColumns, "s.", "o."), sql_word(outbox_status::kQueued),
    sql_word(outbox_status::kFailed));

DbResult<PendingRow> read_row(const Statement& row) {
  RowReader read(row);
  PendingRow out;
  read_selected(read, out, kPendingColumns);
  return read.finish(std::move(out));
}

// For number P-0042 with 2 of Tea and 1500 of Rice at kg/1000 the note reads "POS #P-0042 — Tea
// ×2, Rice ×1.5 kg".
std::string pending_note(std::string_view provisional_no, const std::vector<SaleLine>& lines) {
  std::string note = fmt::format("POS #{}", provisional_no);
  for (size_t i = 0; i < lines.size(); ++i) {
    note += i == 0 ? " \u2014 " : ", ";
    note += fmt::format("{} \u00d7{}", lines[i].name, sale_line_qty_text(lines[i]));
  }
  return note;
}

// Appends the entries of one sale.
void add_entries(PendingRow& row, std::vector<PendingMoney>& out) {
  const nlohmann::json payload = read_stored_payload(row.payload_json);
  if (payload_on_account(payload)) return;
  const std::vector<SaleLine> lines = stored_sale_lines(row.lines_json);
  // No value and an empty list mean different things: no value is a sale without a split, which
  // gets one leg made below, while an empty list is a split without a usable leg and adds no
  // entry.
  auto legs = payload_legs(payload);
  if (!legs) {
    legs.emplace();
    // A total of 12,340 with a rounding of -40 counts as 12,300. The sum is made in 128 bits
    // because two 64-bit values can overflow before they are held to the range. Legs from the
    // payload get no rounding, since only a plain cash sale is rounded.
    legs->push_back(
        {row.money_location_id, saturate_amount(WideAmount{row.total_minor} + row.rounding_minor)});
  }
  const std::string note = pending_note(row.provisional_no, lines);
  for (size_t index = 0; index < legs->size(); ++index) {
    PaymentLeg& leg = (*legs)[index];
    PendingMoney entry;
    // The index keeps the ids of one sale's legs apart, and the id stays the same from one call to
    // the next as long as the payload does.
    entry.id = fmt::format("pending:{}:{}", row.client_ref, index);
    entry.client_ref = row.client_ref;
    entry.amount_minor = leg.amount_minor;
    entry.currency = row.currency;
    entry.money_location_id = std::move(leg.money_location_id);
    entry.note = note;
    entry.customer_name = row.customer_name;
    entry.created_at = row.created_at;
    entry.status = row.status;
    // Repeating the lines on each leg would count the goods more than once: 3 pieces paid in two
    // legs would add up to 6.
    if (index == 0) {
      entry.lines.reserve(lines.size());
      for (const SaleLine& line : lines) entry.lines.push_back({line.product_id, line.qty});
    }
    out.push_back(std::move(entry));
  }
}

}  // namespace

DbResult<std::vector<PendingMoney>> list_pending_money(Db& db, std::string_view business_id) {
  auto statement = db.cached(kPendingSales);
  if (!statement) return std::unexpected(std::move(statement.error()));
  statement->bind(1, business_id).bind(2, kPendingMoneySales);
  std::vector<PendingMoney> entries;
  while (true) {
    auto stepped = statement->step();
    // A failed step or row drops the entries gathered so far, so a caller never takes part of the
    // list for the whole.
    if (!stepped) return std::unexpected(std::move(stepped.error()));
    if (!*stepped) return entries;
    auto row = read_row(*statement);
    if (!row) return std::unexpected(std::move(row.error()));
    add_entries(*row, entries);
  }
}

}  // namespace qzt
