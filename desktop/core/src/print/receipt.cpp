#include "print/receipt.h"

#include <fmt/format.h>

#include "money.h"
#include "print/escpos.h"
#include "print/text_layout.h"
#include "text/unicode.h"

namespace qzt {

namespace {

constexpr std::string_view kDefaultHeader = "QZT RECEIPT";
constexpr std::string_view kDefaultFooter = "Thank you!";
constexpr std::uint8_t kQrModuleSize = 5;

// The trimmed text, or none when it is absent or blank.
std::optional<std::string_view> non_blank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

void fiscal_section(EscPosBuilder& b, const Fiscal& fiscal) {
  escpos_align(b, Align::left);
  escpos_rule(b);
  if (auto number = non_blank(fiscal.fiscal_number)) {
    escpos_wrap(b, fmt::format("FDN:  {}", *number));
    if (auto code = non_blank(fiscal.antifake_code)) escpos_wrap(b, fmt::format("Code: {}", *code));
    if (auto qr = non_blank(fiscal.qr)) {
      escpos_align(b, Align::centre);
      escpos_qr(b, *qr, kQrModuleSize);
    }
    escpos_align(b, Align::centre);
    escpos_wrap(b, "Fiscalised by URA EFRIS");
    return;
  }
  escpos_align(b, Align::centre);
  escpos_wrap(b,
              fiscal.status == "paused" ? "URA filing is paused" : "Not yet fiscalised with URA");
}

}  // namespace

std::vector<std::uint8_t> receipt_escpos(const Receipt& receipt, const Template& template_texts,
                                         const RasterImage* logo, Paper paper, bool kick_drawer) {
  EscPosBuilder b = escpos_begin(paper);
  if (logo != nullptr) {
    escpos_align(b, Align::centre);
    escpos_raster(b, *logo);
  }

  escpos_align(b, Align::centre);
  escpos_bold(b, true);
  escpos_double(b, true);
  escpos_wrap(b, non_blank(template_texts.header).value_or(kDefaultHeader));
  escpos_double(b, false);
  escpos_bold(b, false);
  escpos_wrap(b, fmt::format("#{} - {}", receipt.receipt_no, receipt.printed_at));
  escpos_wrap(b, non_blank(receipt.customer_name).value_or("Walk-in"));

  escpos_align(b, Align::left);
  escpos_rule(b);
  for (const ReceiptLine& line : receipt.lines) {
    const auto label = non_blank(line.qty_label);
    const std::string left = label ? fmt::format("{} {}", *label, line.name)
                                   : fmt::format("{}x {}", format_qty(line.qty), line.name);
    escpos_two_columns(b, left, format_minor(line.total_minor, receipt.currency));
  }
  escpos_rule(b);

  escpos_bold(b, true);
  escpos_two_columns(b, fmt::format("TOTAL {}", receipt.currency),
                     format_minor(receipt.total_minor, receipt.currency));
  escpos_bold(b, false);

  if (receipt.rounding_minor != 0) {
    const std::string sign = receipt.rounding_minor > 0 ? "+" : "";
    escpos_two_columns(b, "Cash rounding",
                       sign + format_minor(receipt.rounding_minor, receipt.currency));
    // Both amounts may be near the 64-bit edge; their sum is exact in 128 bits.
    const Int128 paid = Int128{receipt.total_minor} + receipt.rounding_minor;
    escpos_bold(b, true);
    escpos_two_columns(b, "PAID IN CASH", format_minor(paid, receipt.currency));
    escpos_bold(b, false);
  }

  if (receipt.fiscal) fiscal_section(b, *receipt.fiscal);

  escpos_align(b, Align::centre);
  escpos_wrap(b, non_blank(template_texts.footer).value_or(kDefaultFooter));
  return escpos_end(std::move(b), kick_drawer);
}

}  // namespace qzt
