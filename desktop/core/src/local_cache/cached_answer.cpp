#include "local_cache/cached_answer.h"

#include "catalog/queued_sales.h"
#include "json/strict.h"
#include "local_cache/offline_edits.h"
#include "local_cache/snapshots.h"
#include "outbox/provisional_id.h"

namespace qzt {

namespace {

bool has_provisional_id(const nlohmann::json& element) {
  const nlohmann::json* id = json::find_member(element, "id");
  return id != nullptr && id->is_string() && is_provisional_id(id->get_ref<const std::string&>());
}

// Runs one record's writes inside a savepoint, rolled back when they fail.
template <class Apply>
void apply_alone(Db& db, Apply apply) {
  if (!db.exec("SAVEPOINT list_record")) return;
  if (!apply()) (void)db.exec("ROLLBACK TO list_record");
  (void)db.exec("RELEASE list_record");
}

}  // namespace

DbResult<CachedAnswerOutcome> store_cached_answer(Db& db, std::string_view business_id,
                                                  std::string_view path,
                                                  const nlohmann::json& value,
                                                  std::string_view updated_at) {
  path = path_without_query(path);
  CachedAnswerOutcome outcome;
  if (path.empty() || is_auth_path(path)) return outcome;
  if (auto saved = save_snapshot(db, business_id, path, value, updated_at); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  outcome.stored = true;
  const bool products = path == "/products";
  if ((!products && path != "/customers") || !value.is_array()) return outcome;
  // One transaction for the whole list, so the store is written once rather
  // than once per statement; a failing record is undone alone and skipped.
  auto tx = Transaction::write(db);
  if (!tx) return std::unexpected(std::move(tx.error()));
  if (products) {
    const auto queued = queued_sale_quantities(db, business_id);
    for (const nlohmann::json& element : value) {
      apply_alone(db, [&] {
        const bool offline = has_provisional_id(element);
        return queued ? apply_product_change(db, business_id, element, offline, updated_at, *queued)
                      : apply_product_change(db, business_id, element, offline, updated_at);
      });
    }
  } else {
    for (const nlohmann::json& element : value) {
      apply_alone(db, [&] {
        return apply_customer_change(db, business_id, element, has_provisional_id(element),
                                     updated_at);
      });
    }
  }
  // A list that did not commit is not in the mirror: never answered as applied.
  if (auto committed = tx->commit(); !committed)
    return std::unexpected(std::move(committed.error()));
  outcome.list_applied = true;
  return outcome;
}

}  // namespace qzt
