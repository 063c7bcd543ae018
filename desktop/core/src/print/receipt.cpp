/*
 * Lays out a receipt as printer commands. Two overloads turn their source, a Receipt or a Sale,
 * into ReceiptRows and hand them to the third, which writes into one builder from top to bottom.
 * Alignment, bold and double size stay in force until changed, so the order of calls matters and
 * each section sets what it needs.
 */
#include "print/receipt.h"

#include <fmt/format.h>

#include "money.h"
#include "print/escpos.h"
#include "print/receipt_rows.h"
#include "print/sale_receipt.h"
#include "print/text_layout.h"

namespace qzt {

namespace {

constexpr std::uint8_t kQrModuleSize = 5;

// Prints either the fiscal details or a single status line. The number decides: without it, code
// and qr are ignored even when present. Both paths leave the alignment centred.
void fiscal_section(EscPosBuilder& b, const ReceiptFiscalRows& fiscal) {
  escpos_align(b, Align::left);
  escpos_rule(b);
  if (fiscal.number) {
    escpos_wrap(b, fmt::format("FDN:  {}", *fiscal.number));
    if (fiscal.code) escpos_wrap(b, fmt::format("Code: {}", *fiscal.code));
    if (fiscal.qr) {
      escpos_align(b, Align::centre);
      escpos_qr(b, *fiscal.qr, kQrModuleSize);
    }
    escpos_align(b, Align::centre);
    escpos_wrap(b, "Fiscalised by URA EFRIS");
    return;
  }
  escpos_align(b, Align::centre);
  escpos_wrap(b, fiscal.paused ? "URA filing is paused" : "Not yet fiscalised with URA");
}

}  // namespace

std::vector<std::uint8_t> receipt_escpos(const Receipt& receipt, const Template& template_texts,
                                         const RasterImage* logo, Paper paper, bool kick_drawer) {
  return receipt_escpos(receipt_rows(receipt_facts(receipt, template_texts), ReceiptLayout::paper),
                        logo, paper, kick_drawer);
}

// Prints without a logo; paper width and the header and footer texts come from the settings.
std::vector<std::uint8_t> sale_receipt_escpos(const Sale& sale, const PrinterSettings& settings,
                                              std::string_view printed_at, bool kick_drawer) {
  const Template texts = receipt_template_for_sale(sale, settings);
  return receipt_escpos(
      receipt_rows(receipt_facts(sale, printed_at, {}, texts.header, texts.footer),
                   ReceiptLayout::paper),
      nullptr, settings.paper, kick_drawer);
}

std::vector<std::uint8_t> receipt_escpos(const ReceiptRows& rows, const RasterImage* logo,
                                         Paper paper, bool kick_drawer) {
  EscPosBuilder b = escpos_begin(paper);
  if (logo != nullptr) {
    escpos_align(b, Align::centre);
    escpos_raster(b, *logo);
  }

  escpos_align(b, Align::centre);
  escpos_bold(b, true);
  // Bold and double size are switched off again right after the heading, or the number and
  // customer lines would inherit them.
  escpos_double(b, true);
  escpos_wrap(b, rows.heading);
  escpos_double(b, false);
  escpos_bold(b, false);
  escpos_wrap(b, fmt::format("#{} - {}", rows.number, rows.printed_at));
  escpos_wrap(b, rows.customer);

  escpos_align(b, Align::left);
  escpos_rule(b);
  for (const ReceiptItemRow& item : rows.items) {
    // No space is put before the suffix, so it has to bring its own.
    escpos_two_columns(b, fmt::format("{} {}{}", item.qty, item.text, item.suffix),
                       format_minor(item.amount_minor, rows.currency));
  }
  escpos_rule(b);

  escpos_bold(b, true);
  escpos_two_columns(b, fmt::format("TOTAL {}", rows.currency),
                     format_minor(rows.total_minor, rows.currency));
  escpos_bold(b, false);

  // The total above stays unrounded; the adjustment and the cash actually paid follow as lines of
  // their own. The sign is separate text set before the formatted amount.
  if (rows.rounding) {
    escpos_two_columns(
        b, "Cash rounding",
        rows.rounding->sign + format_minor(rows.rounding->amount_minor, rows.currency));
    escpos_bold(b, true);
    escpos_two_columns(b, "PAID IN CASH", format_minor(rows.rounding->paid_minor, rows.currency));
    escpos_bold(b, false);
  }

  for (const ReceiptDetailRow& detail : rows.details) {
    escpos_bold(b, detail.strong);
    escpos_two_columns(b, detail.label, detail.value);
    // Reset after each row, so a strong last row doesn't carry its bold into the fiscal section or
    // the closing text.
    escpos_bold(b, false);
  }

  if (rows.fiscal) fiscal_section(b, *rows.fiscal);

  // Needed when there is no fiscal section, as the item rows left the alignment at the left.
  escpos_align(b, Align::centre);
  escpos_wrap(b, rows.closing);
  return escpos_end(std::move(b), kick_drawer);
}

}  // namespace qzt
