#include "catalog/queued_sales.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalog/stock.h"
#include "db/row_reader.h"
#include "json/json.h"
#include "json/strict.h"
#include "outbox/words.h"

namespace qzt {

namespace {

// The "lines" of every queued sale of the business that parses as JSON.
DbResult<std::vector<nlohmann::json>> queued_sale_lines(Db& db, std::string_view business_id) {
  static const std::string sql = fmt::format(
      "SELECT payload_json FROM outbox WHERE business_id = ?1 AND kind = {} AND status = {}",
      sql_word(outbox_kind::kPosSale), sql_word(outbox_status::kQueued));
  auto payloads = select_rows<std::string>(db, sql, business_id, [](const Statement& row) {
    RowReader read(row);
    return read.finish(read.text());
  });
  if (!payloads) return std::unexpected(payloads.error());
  std::vector<nlohmann::json> lines;
  for (const std::string& text : *payloads) {
    auto payload = json::parse_value(text);
    if (!payload) continue;
    const nlohmann::json* sale_lines = json::find_member(*payload, "lines");
    if (sale_lines == nullptr || !sale_lines->is_array()) continue;
    for (auto& line : *sale_lines) lines.push_back(line);
  }
  return lines;
}

}  // namespace

DbResult<> deduct_queued_sales(Db& db, std::string_view business_id) {
  auto lines = queued_sale_lines(db, business_id);
  if (!lines) return std::unexpected(lines.error());
  auto update = db.cached("UPDATE products SET available_qty = " + std::string(kLoweredStock) +
                          " WHERE id = ?2 AND track_stock = 1");
  if (!update) return std::unexpected(update.error());
  for (const nlohmann::json& line : *lines) {
    auto qty = json::integer_member(line, "qty");
    const nlohmann::json* product_id = json::find_member(line, "product_id");
    if (!qty || product_id == nullptr || !product_id->is_string()) continue;
    update->bind(1, *qty).bind(2, product_id->get_ref<const std::string&>());
    if (auto ran = update->run(); !ran) return ran;
    if (auto reset = update->reset(); !reset) return reset;
  }
  return {};
}

DbResult<int64_t> queued_sale_qty(Db& db, std::string_view business_id,
                                  std::string_view product_id) {
  auto lines = queued_sale_lines(db, business_id);
  if (!lines) return std::unexpected(lines.error());
  int64_t total = 0;
  for (const nlohmann::json& line : *lines) {
    const nlohmann::json* id = json::find_member(line, "product_id");
    if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>() != product_id) {
      continue;
    }
    total = clamped_add(total, json::integer_member(line, "qty").value_or(0));
  }
  return total;
}

DbResult<QueuedQuantities> queued_sale_quantities(Db& db, std::string_view business_id) {
  auto lines = queued_sale_lines(db, business_id);
  if (!lines) return std::unexpected(lines.error());
  QueuedQuantities totals;
  for (const nlohmann::json& line : *lines) {
    const nlohmann::json* id = json::find_member(line, "product_id");
    if (id == nullptr || !id->is_string()) continue;
    int64_t& total = totals[id->get_ref<const std::string&>()];
    total = clamped_add(total, json::integer_member(line, "qty").value_or(0));
  }
  return totals;
}

}  // namespace qzt
