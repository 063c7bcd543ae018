#include "app/catalog/catalog_commands.h"

#include "catalog/queries.h"

namespace qzt {

namespace {

// One query of the mirror under the store lock, answered as a JSON list.
template <class Query>
Answer list_answer(Job& job, Query query) {
  auto list = [&] {
    auto db = job.session().db.lock();
    return query(*db, job.business().id);
  }();
  if (!list) return failure(db_error_text(list.error()));
  return json_answer(json::write(*list));
}

}  // namespace

Answer products(Job& job) { return list_answer(job, list_products); }
Answer customers(Job& job) { return list_answer(job, list_customers); }
Answer money_locations(Job& job) { return list_answer(job, list_money_locations); }

}  // namespace qzt
