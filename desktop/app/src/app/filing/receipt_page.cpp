/*
 * Builds the receipt page of a sale and, after a charge, files a copy of it. Filing passes the
 * charge's own session copy to both the settings lookup and save_document, and its failures end in
 * the log, not with the caller.
 */
#include "app/filing/receipt_page.h"

#include "app/app.h"
#include "app/filing/save_document.h"
#include "app/filing/stored_filing_settings.h"
#include "log.h"
#include "print/receipt_html.h"
#include "print/sale_receipt.h"

namespace qzt {

ReceiptPage receipt_page(const Sale& sale, std::string_view business_name,
                         std::string_view printed_at, const std::optional<std::string>& header,
                         const std::optional<std::string>& footer) {
  const std::string number(receipt_number(sale));
  return {receipt_html(sale, business_name, printed_at, header, footer), "Receipt " + number,
          "Receipt-" + number + ".html"};
}

void file_receipt_copy(App& app, const CurrentSession& session, const Sale& sale,
                       const Template& texts) {
  const FilingSettings settings = load_filing_settings(app.state(), session);
  // Both switches are needed; with either off the copy is skipped without a log line.
  if (!settings.auto_save || !settings.save_till_receipts) return;
  if (!is_current_session(app.state(), session)) {
    logger()->warn("the receipt copy of sale {} is not filed: its session has ended",
                   receipt_number(sale));
    return;
  }
  // Needs a session with an active business, whose name goes into the page.
  ReceiptPage page =
      receipt_page(sale, session.business->name, sale.created_at, texts.header, texts.footer);
  // The html is passed as a view, so page must outlive this call, whereas its name and title are
  // moved out.
  auto filed = save_document(app, session,
                             DocumentToFile{page.html, std::move(page.file_name), "html",
                                            kReceiptActivity, kReceiptRoute, std::move(page.title)},
                             true);
  if (!filed) {
    logger()->warn("the receipt copy of sale {} is not filed: {}", receipt_number(sale),
                   filed.error());
  }
}

}  // namespace qzt
