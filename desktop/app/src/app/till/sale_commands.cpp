/*
 * Both lookups copy their result out of a lambda that holds the store lock, then write the JSON
 * unlocked.
 */
#include "app/till/sale_commands.h"

#include "till/sales.h"

namespace qzt {

Answer sale(Job& job, std::string client_ref) {
  auto found = [&] {
    auto db = job.session().db.lock();
    return sale_by_ref(*db, job.business().id, client_ref);
  }();
  if (!found) return failure(db_error_text(found.error()));
  // An unknown reference is no failure: it is written as null.
  return json_answer(json::write(*found));
}

Answer recent_sales(Job& job, std::optional<std::string> since, std::optional<int64_t> limit) {
  auto sales = [&] {
    auto db = job.session().db.lock();
    // A limit of 5000 reaches the query as 2000.
    return list_recent_sales(*db, job.business().id, since, recent_sales_limit(limit));
  }();
  if (!sales) return failure(db_error_text(sales.error()));
  return json_answer(json::write(*sales));
}

}  // namespace qzt
