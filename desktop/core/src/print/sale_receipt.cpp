#include "print/sale_receipt.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "money.h"
#include "print/receipt_rows.h"

namespace qzt {

namespace {

constexpr std::string_view kOnAccountPrefix = "On account";

// A key of the stored fiscal object when it holds a JSON string.
std::optional<std::string> fiscal_string(const nlohmann::json& fiscal, const char* key) {
  const auto it = fiscal.find(key);
  if (it == fiscal.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string receipt_number(const Sale& sale) {
  return sale.receipt_no.value_or(sale.provisional_no);
}

bool is_on_account(const Sale& sale) {
  return sale.money_location_label.starts_with(kOnAccountPrefix);
}

std::optional<Fiscal> sale_fiscal(const Sale& sale) {
  if (!sale.fiscal) return std::nullopt;
  const nlohmann::json& stored = *sale.fiscal;
  if (!stored.is_object()) return Fiscal{};
  return Fiscal{fiscal_string(stored, "fiscal_number"), fiscal_string(stored, "antifake_code"),
                fiscal_string(stored, "status"), fiscal_string(stored, "qr_code")};
}

std::vector<ReceiptLine> receipt_lines_for_sale(const std::vector<SaleLine>& lines,
                                                std::string_view currency) {
  std::vector<ReceiptLine> out;
  out.reserve(lines.size());
  for (const SaleLine& line : lines) {
    ReceiptItem item = receipt_item(line);
    out.push_back(ReceiptLine{paper_item_text(item, currency), item.qty, std::move(item.qty_label),
                              item.total_minor});
  }
  return out;
}

Receipt receipt_for_sale(const Sale& sale, std::string printed_at) {
  Receipt receipt;
  receipt.receipt_no = receipt_number(sale);
  receipt.printed_at = std::move(printed_at);
  receipt.customer_name = sale.customer_name;
  receipt.currency = sale.currency;
  receipt.lines = receipt_lines_for_sale(sale.lines, sale.currency);
  receipt.total_minor = sale.total_minor;
  receipt.fiscal = sale_fiscal(sale);
  receipt.rounding_minor = sale.rounding_minor;
  return receipt;
}

Template receipt_template_for_sale(const Sale& sale, const PrinterSettings& settings) {
  Template texts{settings.header, settings.footer};
  if (is_on_account(sale)) texts.footer = "NOT PAID - ON ACCOUNT. " + settings.footer.value_or("");
  return texts;
}

}  // namespace qzt
