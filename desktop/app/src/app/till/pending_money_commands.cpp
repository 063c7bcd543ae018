/*
 * The lambda's end releases the store lock, so the error check and the JSON writing hold up no
 * one.
 */
#include "app/till/pending_money_commands.h"

#include "till/pending_money.h"

namespace qzt {

Answer pending_money(Job& job) {
  auto entries = [&] {
    auto db = job.session().db.lock();
    return list_pending_money(*db, job.business().id);
  }();
  if (!entries) return failure(db_error_text(entries.error()));
  return json_answer(json::write(*entries));
}

}  // namespace qzt
