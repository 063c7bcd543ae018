#include "till/sales.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "db/row_reader.h"
#include "json/json.h"
#include "outbox/words.h"
#include "till/amounts.h"
#include "till/stored_payload.h"

namespace qzt {

namespace {

// The sale columns by position, then the payload the change may need.
// A sale without an outbox row counts as synced.
const std::string kSaleSelect = fmt::format(
    "SELECT s.client_ref, s.provisional_no, s.receipt_no, coalesce(o.status, {}), o.error,\n"
    "s.money_location_id, s.money_location_label, s.customer_name, s.currency, s.total_minor,\n"
    "s.tendered_minor, s.lines_json, s.fiscal_json, s.created_at, s.transaction_id,\n"
    "s.returned_at, s.return_reason, s.rounding_minor, o.payload_json\n"
    "FROM sales s LEFT JOIN outbox o ON o.client_ref = s.client_ref\n",
    sql_word(outbox_status::kSynced));

constexpr int kPayloadColumn = 18;

// What the tendered cash had to cover: a split's leg into the sale's own
// account, when the payload has one, else the amount due.
WideAmount cash_covered(const Sale& sale, const std::optional<std::string>& payload_json) {
  const WideAmount due = WideAmount{sale.total_minor} + sale.rounding_minor;
  if (!payload_json) return due;
  const auto legs = payload_legs(read_stored_payload(*payload_json));
  if (!legs) return due;
  for (const PaymentLeg& leg : *legs) {
    if (leg.money_location_id == sale.money_location_id) return leg.amount_minor;
  }
  return due;
}

std::optional<nlohmann::json> stored_fiscal(const std::optional<std::string>& fiscal_json) {
  if (!fiscal_json) return std::nullopt;
  auto parsed = json::parse_value(*fiscal_json);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

DbResult<Sale> map_sale_row(const Statement& row) {
  RowReader read(row);
  Sale sale;
  sale.client_ref = read.text();
  sale.provisional_no = read.text();
  sale.receipt_no = read.optional_text();
  sale.status = read.text();
  sale.error = read.optional_text();
  sale.money_location_id = read.text();
  sale.money_location_label = read.text();
  sale.customer_name = read.optional_text();
  sale.currency = read.text();
  sale.total_minor = read.integer();
  sale.tendered_minor = read.optional_integer();
  const std::string lines_json = read.text();
  const std::optional<std::string> fiscal_json = read.optional_text();
  sale.created_at = read.text();
  sale.transaction_id = read.optional_text();
  sale.returned_at = read.optional_text();
  sale.return_reason = read.optional_text();
  sale.rounding_minor = read.integer();
  auto mapped = read.finish(std::move(sale));
  if (!mapped) return mapped;

  if (mapped->tendered_minor) {
    // An unreadable payload only loses the split's leg; the row still maps.
    auto payload = row.optional_text(kPayloadColumn);
    const WideAmount covered = cash_covered(*mapped, payload.value_or(std::nullopt));
    mapped->change_minor = fit_amount(WideAmount{*mapped->tendered_minor} - covered);
  }
  mapped->lines = stored_sale_lines(lines_json);
  mapped->fiscal = stored_fiscal(fiscal_json);
  return mapped;
}

DbResult<std::optional<Sale>> sale_by_ref(Db& db, std::string_view business_id,
                                          std::string_view client_ref) {
  auto statement = db.cached(kSaleSelect + "WHERE s.business_id = ?1 AND s.client_ref = ?2");
  if (!statement) return std::unexpected(std::move(statement.error()));
  statement->bind(1, business_id).bind(2, client_ref);
  return first_row<Sale>(*statement, map_sale_row);
}

DbResult<std::vector<Sale>> list_recent_sales(Db& db, std::string_view business_id,
                                              std::optional<std::string_view> since,
                                              int64_t limit) {
  // Newest is the order of recording, the rowid, not created_at: a clock set
  // back must not bury the sale just made. Every sale is a walk of
  // ix_sales_business that stops at the limit; since a time, the sales stamped
  // from then on are sorted.
  if (!since || since->empty()) {
    auto statement = db.cached(kSaleSelect +
                               "WHERE s.business_id = ?1\n"
                               "ORDER BY s.rowid DESC LIMIT ?2");
    if (!statement) return std::unexpected(std::move(statement.error()));
    statement->bind(1, business_id).bind(2, limit);
    return collect_rows<Sale>(*statement, map_sale_row);
  }
  auto statement = db.cached(kSaleSelect +
                             "WHERE s.business_id = ?1 AND s.created_at >= ?2\n"
                             "ORDER BY s.rowid DESC LIMIT ?3");
  if (!statement) return std::unexpected(std::move(statement.error()));
  statement->bind(1, business_id).bind(2, *since).bind(3, limit);
  return collect_rows<Sale>(*statement, map_sale_row);
}

int64_t recent_sales_limit(std::optional<int64_t> requested) {
  if (!requested) return kRecentSalesDefault;
  return std::clamp<int64_t>(*requested, 1, kRecentSalesMax);
}

}  // namespace qzt
