/*
 * Reads the parts of a stored sale that both receipt layouts share, so that the number, the
 * account rule and the fiscal keys are decided in one place.
 */
#include "print/sale_receipt.h"

#include <nlohmann/json.hpp>

namespace qzt {

namespace {

// A key of the stored fiscal object when it holds a JSON string.
std::optional<std::string> fiscal_string(const nlohmann::json& fiscal, const char* key) {
  const auto it = fiscal.find(key);
  // A missing key and a value of another type, such as a number or null, both come back as none.
  if (it == fiscal.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string_view receipt_number(const Sale& sale) {
  if (sale.receipt_no) return *sale.receipt_no;
  return sale.provisional_no;
}

bool is_on_account(const Sale& sale) {
  return sale.money_location_label.starts_with(kOnAccountLabel);
}

std::optional<Fiscal> sale_fiscal(const Sale& sale) {
  if (!sale.fiscal) return std::nullopt;
  const nlohmann::json& stored = *sale.fiscal;
  // An empty block is still a block, so the page shows its not-yet-fiscalised note.
  if (!stored.is_object()) return Fiscal{};
  return Fiscal{fiscal_string(stored, "fiscal_number"), fiscal_string(stored, "antifake_code"),
                fiscal_string(stored, "status"), fiscal_string(stored, "qr_code")};
}

Template receipt_template_for_sale(const Sale& sale, const PrinterSettings& settings) {
  Template texts{settings.header, settings.footer};
  // Without a settings footer this ends in a space, which receipt_rows trims off.
  if (is_on_account(sale)) texts.footer = "NOT PAID - ON ACCOUNT. " + settings.footer.value_or("");
  return texts;
}

}  // namespace qzt
