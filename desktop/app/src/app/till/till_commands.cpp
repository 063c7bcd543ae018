#include "app/till/till_commands.h"

#include <fmt/format.h>

#include "app/app.h"
#include "app/filing/save_document.h"
#include "app/filing/stored_settings.h"
#include "db/meta.h"
#include "db/meta_keys.h"
#include "log.h"
#include "print/receipt.h"
#include "print/receipt_html.h"
#include "print/settings.h"
#include "till/charge.h"
#include "timefmt.h"

namespace qzt {

namespace {

// The header and footer of the stored printer settings; none when the value
// is missing, unreadable or cannot be read at all.
Template receipt_texts(Db& db) {
  auto stored = meta_get(db, meta_key::kDevicePrinter);
  if (!stored || !*stored) return {};
  auto settings = read_printer_settings(**stored);
  if (!settings) return {};
  return {std::move(settings->header), std::move(settings->footer)};
}

// Files the receipt page of a sale charged in `session` quietly when that
// session's filing settings ask for till receipts: its root, business folder
// and recent saves, never another user's. When the session has ended by now,
// the copy is not filed (and logged). The outcome is dropped. Takes the store
// lock itself.
void file_receipt_copy(App& app, const CurrentSession& session, const Sale& sale,
                       const Template& texts) {
  const FilingSettings settings = load_filing_settings(app.state(), session);
  if (!settings.auto_save || !settings.save_till_receipts) return;
  const std::string& number = sale.receipt_no ? *sale.receipt_no : sale.provisional_no;
  if (!is_current_session(app.state(), session)) {
    logger()->warn("the receipt copy of sale {} is not filed: its session has ended", number);
    return;
  }
  const std::string page =
      receipt_html(sale, session.business->name, sale.created_at, texts.header, texts.footer);
  (void)save_document(app, session,
                      DocumentToFile{page, "Receipt-" + number + ".html", "html", "receipts",
                                     "/till", "Receipt " + number},
                      true);
}

}  // namespace

Answer charge(Job& job, ChargeRequest request) {
  const std::string business_id = job.business().id;
  Template texts;
  auto charged = [&] {
    auto db = job.session().db.lock();
    // Stamped under the lock, so sales and outbox rows follow the sending order.
    const std::string now = now_rfc3339();
    auto sale = charge_ticket(*db, business_id, request, now);
    // Under the same lock, so the settings are read as the sale left the store.
    if (sale) texts = receipt_texts(*db);
    return sale;
  }();
  if (!charged) return failure(till_error_text(charged.error()));
  // After the unlock: the filing takes the store lock itself. A copy that
  // cannot be filed never fails the charge.
  file_receipt_copy(job.app(), job.session(), *charged, texts);
  return json_answer(json::write(*charged));
}

Answer cash_rounding(Job& job) {
  auto step = [&] {
    auto db = job.session().db.lock();
    return cash_rounding_step(*db);
  }();
  if (!step) return failure(db_error_text(step.error()));
  return json_answer(fmt::format("{}", *step));
}

}  // namespace qzt
