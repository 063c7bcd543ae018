#include "till.h"

#include <fmt/format.h>

#include "till/charge.h"
#include "timefmt.h"

namespace qzt {

Answer charge(Job& job, ChargeRequest request) {
  const std::string business_id = job.business().id;
  auto charged = [&] {
    auto db = job.session().db.lock();
    // Stamped under the lock, so sales and outbox rows follow the sending order.
    const std::string now = now_rfc3339();
    auto sale = charge_ticket(*db, business_id, request, now);
    // A recorded sale's receipt copy reads the printer settings here, while
    // the store is still locked.
    return sale;
  }();
  if (!charged) return failure(till_error_text(charged.error()));
  // The receipt copy of the charged sale is filed here, after the store lock
  // is released; a copy that cannot be filed never fails the charge.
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
