#include "till/sales.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "db/row_reader.h"
#include "json/json.h"
#include "outbox/words.h"
#include "till/amounts.h"
#include "till/sale_rows.h"
#include "till/stored_payload.h"

namespace qzt {

namespace {

// The sale's columns, then the payload the change may need.
const std::string kSaleSelect = fmt::format(
    "SELECT {}, o.payload_json\n"
    "FROM sales s LEFT JOIN outbox o ON o.client_ref = s.client_ref\n",
    sale_select_list());

constexpr int kPayloadColumn = static_cast<int>(kSaleSelectWidth);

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

Sale sale_of_row(SaleRow row, const std::optional<std::string>& payload_json) {
  Sale sale = std::move(static_cast<Sale&>(row));
  if (sale.tendered_minor) {
    const WideAmount covered = cash_covered(sale, payload_json);
    sale.change_minor = fit_amount(WideAmount{*sale.tendered_minor} - covered);
  } else {
    sale.change_minor.reset();
  }
  sale.lines = stored_sale_lines(row.lines_json);
  sale.fiscal = stored_fiscal(row.fiscal_json);
  return sale;
}

DbResult<Sale> map_sale_row(const Statement& row) {
  RowReader read(row);
  SaleRow stored;
  read_sale_columns(read, stored);
  auto checked = read.finish(std::move(stored));
  if (!checked) return std::unexpected(std::move(checked.error()));
  // An unreadable payload only loses the split's leg; the row still maps. It
  // is read only when the change needs it.
  std::optional<std::string> payload;
  if (checked->tendered_minor) payload = row.optional_text(kPayloadColumn).value_or(std::nullopt);
  return sale_of_row(std::move(*checked), payload);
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
