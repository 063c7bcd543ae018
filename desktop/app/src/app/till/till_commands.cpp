#include "app/till/till_commands.h"

#include <fmt/format.h>

#include "app/filing/receipt_page.h"
#include "print/receipt.h"
#include "print/stored_printer_settings.h"
#include "till/charge.h"
#include "timefmt.h"

namespace qzt {

Answer charge(Job& job, ChargeRequest request) {
  const std::string business_id = job.business().id;
  Template texts;  // the printer settings' header and footer, for the receipt copy
  auto charged = [&] {
    auto db = job.session().db.lock();
    // Stamped under the lock, so sales and outbox rows follow the sending order.
    const std::string now = now_rfc3339();
    auto sale = charge_ticket(*db, business_id, request, now);
    // Under the same lock, so the settings are read as the sale left the store.
    // A store failure or no readable settings leave both absent.
    if (sale) {
      if (auto printer = stored_printer_settings(*db); printer && *printer) {
        texts = {std::move((*printer)->header), std::move((*printer)->footer)};
      }
    }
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
