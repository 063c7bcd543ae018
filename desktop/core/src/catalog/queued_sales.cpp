/*
 * Reads the sales still waiting in the outbox and works out what they take off the stock. The
 * readings all begin in queued_sale_lines, which gathers the lines from the payloads; these then
 * become a list of deductions, a total for one product or totals by product. Payloads and lines of
 * the wrong shape are passed over, while a failed database read fails the call. deduct_lines
 * applies such a list to the stored stock.
 */
#include "catalog/queued_sales.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalog/mirror_writes.h"
#include "catalog/stock.h"
#include "db/columns.h"
#include "db/row_reader.h"
#include "json/json.h"
#include "json/strict.h"
#include "outbox/row_writes.h"
#include "outbox/words.h"

namespace qzt {

namespace {

// A line of a queued sale, with the outbox row it belongs to.
struct SaleLineOf {
  int64_t outbox_id = 0;
  nlohmann::json line;
};

// The "lines" of every queued sale of the business that parses as JSON.
DbResult<std::vector<SaleLineOf>> queued_sale_lines(Db& db, std::string_view business_id) {
  // The select and the reader share this list, so each value is read at the position where it was
  // selected.
  static constexpr auto kPayloadColumns =
      std::make_tuple(column_as(kOutboxColumns, &OutboxRow::id),
                      column_as(kOutboxColumns, &OutboxRow::payload_json));
  static const std::string sql =
      fmt::format("SELECT {} FROM outbox WHERE business_id = ?1 AND kind = {} AND status = {}",
                  select_list(kPayloadColumns, "", ""), sql_word(outbox_kind::kPosSale),
                  sql_word(outbox_status::kQueued));
  auto payloads = select_rows<OutboxRow>(db, sql, business_id, [](const Statement& row) {
    RowReader read(row);
    OutboxRow payload;
    read_selected(read, payload, kPayloadColumns);
    return read.finish(std::move(payload));
  });
  if (!payloads) return std::unexpected(payloads.error());
  std::vector<SaleLineOf> lines;
  for (const OutboxRow& row : *payloads) {
    auto payload = json::parse_value(row.payload_json);
    if (!payload) continue;
    const nlohmann::json* sale_lines = json::find_member(*payload, "lines");
    if (sale_lines == nullptr || !sale_lines->is_array()) continue;
    // The line is copied because the parsed payload ends with this turn of the loop. The row's id
    // goes with it so that pulled_stock can tell sales queued after a reading from earlier ones.
    for (auto& line : *sale_lines) lines.push_back({row.id, line});
  }
  return lines;
}

// What a line takes off its product's stock: its integer "qty" when that
// lowers stock, else nothing.
int64_t stock_lowered_by(const nlohmann::json& line) {
  // A missing or non-integer quantity counts as 0.
  const int64_t qty = json::integer_member(line, "qty").value_or(0);
  return lowers_stock(qty) ? qty : 0;
}

}  // namespace

DbResult<std::vector<QueuedLine>> queued_stock_lines(Db& db, std::string_view business_id) {
  auto lines = queued_sale_lines(db, business_id);
  if (!lines) return std::unexpected(lines.error());
  std::vector<QueuedLine> out;
  for (const auto& [outbox_id, line] : *lines) {
    auto qty = json::integer_member(line, "qty");
    const nlohmann::json* product_id = json::find_member(line, "product_id");
    // A line that lowers nothing is left out here, while the totals below take it as 0.
    if (!qty || !lowers_stock(*qty) || product_id == nullptr || !product_id->is_string()) {
      continue;
    }
    out.push_back({product_id->get<std::string>(), *qty, outbox_id});
  }
  return out;
}

// Stops at the first failure with the earlier lines already taken off, so a caller that needs all
// or nothing must hold a transaction.
DbResult<> deduct_lines(Db& db, std::string_view business_id,
                        const std::vector<QueuedLine>& lines) {
  for (const QueuedLine& line : lines) {
    if (auto ran = lower_tracked_stock(db, business_id, line.product_id, line.qty); !ran) {
      return ran;
    }
  }
  return {};
}

// Nothing here marks the lines as deducted, so a second call goes over the same queued sales
// again.
DbResult<> deduct_queued_sales(Db& db, std::string_view business_id) {
  auto lines = queued_stock_lines(db, business_id);
  if (!lines) return std::unexpected(lines.error());
  return deduct_lines(db, business_id, *lines);
}

DbResult<int64_t> queued_sale_qty(Db& db, std::string_view business_id,
                                  std::string_view product_id) {
  auto lines = queued_sale_lines(db, business_id);
  if (!lines) return std::unexpected(lines.error());
  int64_t total = 0;
  for (const SaleLineOf& sold : *lines) {
    const nlohmann::json& line = sold.line;
    const nlohmann::json* id = json::find_member(line, "product_id");
    if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>() != product_id) {
      continue;
    }
    // Lines of 2 and 3 make 5; a sum beyond the 64-bit range is held at its limit instead of
    // overflowing.
    total = clamped_add(total, stock_lowered_by(line));
  }
  return total;
}

DbResult<QueuedQuantities> queued_sale_quantities(Db& db, std::string_view business_id) {
  auto lines = queued_sale_lines(db, business_id);
  if (!lines) return std::unexpected(lines.error());
  QueuedQuantities totals;
  for (const SaleLineOf& sold : *lines) {
    const nlohmann::json& line = sold.line;
    const nlohmann::json* id = json::find_member(line, "product_id");
    if (id == nullptr || !id->is_string()) continue;
    // A product met for the first time starts at 0, so one whose lines lower nothing still has an
    // entry, of 0.
    int64_t& total = totals[id->get_ref<const std::string&>()];
    total = clamped_add(total, stock_lowered_by(line));
  }
  return totals;
}

}  // namespace qzt
