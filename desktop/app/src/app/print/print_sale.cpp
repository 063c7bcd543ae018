#include "app/print/print_sale.h"

#include <utility>

#include "app/app.h"
#include "app/filing/receipt_page.h"
#include "app/print/print_window.h"
#include "app/print/send.h"
#include "money.h"
#include "print/weighed_qty.h"
#include "till/sales.h"

namespace qzt {

namespace {

constexpr char kOnAccountPrefix[] = "On account";
constexpr double kReceiptWindowWidth = 500;
constexpr double kReceiptWindowHeight = 760;

// A key of the stored fiscal block when it holds a JSON string, as it is:
// the receipt document decides what a blank one means.
std::optional<std::string> fiscal_string(const nlohmann::json& fiscal, const char* key) {
  const auto it = fiscal.find(key);
  if (it == fiscal.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Fiscal fiscal_of(const nlohmann::json& stored) {
  if (!stored.is_object()) return {};
  return {fiscal_string(stored, "fiscal_number"), fiscal_string(stored, "antifake_code"),
          fiscal_string(stored, "status"), fiscal_string(stored, "qr_code")};
}

// What print_sale read under the store lock.
struct StoredSale {
  Sale sale;
  std::optional<PrinterSettings> settings;  // none: no value, or one that does not read
};

std::expected<StoredSale, std::string> read_stored_sale(const CurrentSession& session,
                                                        const std::string& client_ref) {
  auto db = session.db.lock();
  auto sale = sale_by_ref(*db, session.business->id, client_ref);
  if (!sale) return std::unexpected(db_error_text(sale.error()));
  if (!*sale) return std::unexpected(std::string("That sale isn't on this till."));
  auto settings = stored_printer_settings(*db);
  if (!settings) return std::unexpected(db_error_text(settings.error()));
  return StoredSale{std::move(**sale), std::move(*settings)};
}

}  // namespace

std::vector<ReceiptLine> receipt_lines_for_sale(const std::vector<SaleLine>& lines,
                                                std::string_view currency) {
  std::vector<ReceiptLine> out;
  out.reserve(lines.size());
  for (const SaleLine& line : lines) {
    std::string name = line.name;
    if (line.note) name += " - " + *line.note;
    if (line.original_unit_price_minor) {
      name += " (was " + format_minor(*line.original_unit_price_minor, currency) + ")";
    }
    out.push_back(ReceiptLine{std::move(name), static_cast<double>(line.qty),
                              weighed_qty_text(line), line.line_total_minor});
  }
  return out;
}

Receipt receipt_for_sale(const Sale& sale, std::string printed_at) {
  Receipt receipt;
  receipt.receipt_no = sale.receipt_no.value_or(sale.provisional_no);
  receipt.printed_at = std::move(printed_at);
  receipt.customer_name = sale.customer_name;
  receipt.currency = sale.currency;
  receipt.lines = receipt_lines_for_sale(sale.lines, sale.currency);
  receipt.total_minor = sale.total_minor;
  if (sale.fiscal) receipt.fiscal = fiscal_of(*sale.fiscal);
  receipt.rounding_minor = sale.rounding_minor;
  return receipt;
}

Template receipt_template_for_sale(const Sale& sale, const PrinterSettings& settings) {
  Template texts{settings.header, settings.footer};
  if (sale.money_location_label.starts_with(kOnAccountPrefix)) {
    texts.footer = "NOT PAID - ON ACCOUNT. " + settings.footer.value_or("");
  }
  return texts;
}

void print_sale(HandlerCall call, std::string client_ref, std::string printed_at,
                std::optional<bool> open_drawer) {
  auto session = call.guard();
  if (!session) return std::move(call).finish(failure(std::move(session.error())));
  auto stored = read_stored_sale(*session, client_ref);  // the store is unlocked again here
  if (!stored) return std::move(call).finish(failure(std::move(stored.error())));
  const Sale& sale = stored->sale;
  PrinterSettings settings = stored->settings.value_or(PrinterSettings{});

  if (!settings.target) {
    ReceiptPage page =
        receipt_page(sale, session->business->name, printed_at, settings.header, settings.footer);
    const PrintJobRequest request{.html = std::move(page.html),
                                  .title = std::move(page.title),
                                  .suggested_name = std::move(page.file_name),
                                  .activity = kReceiptActivity,
                                  .route = kReceiptRoute,
                                  .width = kReceiptWindowWidth,
                                  .height = kReceiptWindowHeight,
                                  .trigger = true,
                                  .preparing = false,
                                  .file_copy = true};
    auto shown = show_print_job(call.app(), request);
    return std::move(call).finish(shown ? null_answer() : failure(std::move(shown.error())));
  }

  auto bytes = receipt_escpos(receipt_for_sale(sale, std::move(printed_at)),
                              receipt_template_for_sale(sale, settings), nullptr, settings.paper,
                              open_drawer.value_or(settings.kick_drawer));
  send_to_printer(std::move(call), std::move(*settings.target), std::move(bytes));
}

}  // namespace qzt
