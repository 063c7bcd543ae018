/*
 * Each handler does its store work in a lambda called on the spot, so the lock ends with the
 * lambda, and the result is checked and written as JSON with the store already free.
 */
#include "app/till/hold_commands.h"

#include "till/holds.h"
#include "timefmt.h"

namespace qzt {

Answer holds(Job& job) {
  auto held = [&] {
    auto db = job.session().db.lock();
    return list_holds(*db, job.business().id);
  }();
  if (!held) return failure(db_error_text(held.error()));
  return json_answer(json::write(*held));
}

Answer hold_save(Job& job, std::string label, std::optional<std::string> customer_name,
                 std::vector<CartLine> lines) {
  auto saved = [&] {
    auto db = job.session().db.lock();
    // Read only once the lock is held, so time spent waiting for the store does not age the stamp.
    const std::string now = now_rfc3339();
    return save_hold(*db, job.business().id, label, customer_name, lines, now);
  }();
  if (!saved) return failure(till_error_text(saved.error()));
  return json_answer(json::write(*saved));
}

Answer hold_take(Job& job, std::string id) {
  auto taken = [&] {
    auto db = job.session().db.lock();
    return take_hold(*db, job.business().id, id);
  }();
  if (!taken) return failure(db_error_text(taken.error()));
  return json_answer(json::write(*taken));
}

}  // namespace qzt
