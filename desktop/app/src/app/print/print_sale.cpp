/*
 * Prints one stored sale, on paper or as a page on screen. read_stored_sale gathers what is needed
 * in a StoredSale, and print_sale then picks the road by whether the settings hold a target. Early
 * returns and the window road finish the call here; on the printer road send_to_printer takes the
 * call over and finishes it later.
 */
#include "app/print/print_sale.h"

#include <utility>

#include "app/app.h"
#include "app/filing/receipt_page.h"
#include "app/print/print_window.h"
#include "app/print/send.h"
#include "print/receipt.h"
#include "print/stored_printer_settings.h"
#include "till/sales.h"

namespace qzt {

namespace {

constexpr double kReceiptWindowWidth = 500;
constexpr double kReceiptWindowHeight = 760;

// What print_sale read under the store lock.
struct StoredSale {
  Sale sale;
  std::optional<PrinterSettings> settings;  // none: no value, or one that does not read
};

// The guard `db` lives until the return, so both reads happen under one hold of the lock. It must
// be gone before show_print_job runs, which takes the store lock itself. A failed read and a sale
// that isn't found both come back as error text.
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

  // A given `open_drawer` wins even when it is false: false with kick_drawer set leaves the drawer
  // shut. The bytes are built first because this call still reads `settings`, whose target is
  // moved out on the next statement.
  auto bytes = sale_receipt_escpos(sale, settings, printed_at,
                                   open_drawer.value_or(settings.kick_drawer));
  send_to_printer(std::move(call), std::move(*settings.target), std::move(bytes));
}

}  // namespace qzt
