#include "local_cache/cached_answer.h"

#include "json/strict.h"
#include "local_cache/offline_edits.h"
#include "local_cache/snapshots.h"

namespace qzt {

namespace {

bool has_provisional_id(const nlohmann::json& element) {
  const nlohmann::json* id = json::find_member(element, "id");
  return id != nullptr && id->is_string() &&
         id->get_ref<const std::string&>().starts_with("local-");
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
  auto apply = products ? apply_product_change : apply_customer_change;
  for (const nlohmann::json& element : value) {
    // One bad record must not keep the rest of the list out of the mirror.
    (void)apply(db, business_id, element, has_provisional_id(element), updated_at);
  }
  outcome.list_applied = true;
  return outcome;
}

}  // namespace qzt
