#include "local_cache/cached_answer.h"

#include <cstddef>
#include <optional>

#include "catalog/queued_sales.h"
#include "json/strict.h"
#include "local_cache/offline_edits.h"
#include "local_cache/snapshots.h"
#include "log.h"
#include "provisional_id.h"

namespace qzt {

namespace {

bool has_provisional_id(const nlohmann::json& element) {
  const nlohmann::json* id = json::find_member(element, "id");
  return id != nullptr && id->is_string() && is_provisional_id(id->get_ref<const std::string&>());
}

// Runs one record's writes inside a savepoint, rolled back when they fail,
// and answers whether they stand. The failure of a record passed over (its
// own, or a savepoint that would not begin) goes to `first_failure` when that
// is empty. An undo that fails is answered: the record's writes would stay.
template <class Apply>
DbResult<bool> apply_alone(Db& db, std::optional<DbError>& first_failure, Apply apply) {
  if (auto begun = db.exec("SAVEPOINT list_record"); !begun) {
    if (!first_failure) first_failure = std::move(begun.error());
    return false;
  }
  auto applied = apply();
  if (!applied) {
    if (!first_failure) first_failure = std::move(applied.error());
    if (auto undone = db.exec("ROLLBACK TO list_record"); !undone) {
      return std::unexpected(std::move(undone.error()));
    }
  }
  // A savepoint left open is released with the transaction around it.
  (void)db.exec("RELEASE list_record");
  return applied.has_value();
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
  size_t applied = 0;
  std::optional<DbError> first_failure;
  auto apply_each = [&](auto apply_record) -> DbResult<> {
    for (const nlohmann::json& element : value) {
      auto done = apply_alone(db, first_failure, [&] { return apply_record(element); });
      if (!done) return std::unexpected(std::move(done.error()));
      if (*done) ++applied;
    }
    return {};
  };
  DbResult<> ran;
  if (products) {
    const auto queued = queued_sale_quantities(db, business_id);
    ran = apply_each([&](const nlohmann::json& element) {
      const bool offline = has_provisional_id(element);
      return queued ? apply_product_change(db, business_id, element, offline, updated_at, *queued)
                    : apply_product_change(db, business_id, element, offline, updated_at);
    });
  } else {
    ran = apply_each([&](const nlohmann::json& element) {
      return apply_customer_change(db, business_id, element, has_provisional_id(element),
                                   updated_at);
    });
  }
  if (!ran) return std::unexpected(std::move(ran.error()));
  // A list that did not commit is not in the mirror: never answered as applied.
  if (auto committed = tx->commit(); !committed)
    return std::unexpected(std::move(committed.error()));
  outcome.list_applied = applied > 0 || value.empty();
  if (applied < value.size()) {
    logger()->warn("local cache: {} of {} records of {} not applied: {}", value.size() - applied,
                   value.size(), path, db_error_text(*first_failure));
  }
  return outcome;
}

}  // namespace qzt
