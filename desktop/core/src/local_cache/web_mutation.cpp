/*
 * Turns one reported write of the web interface into one action on the local store.
 * apply_web_mutation normalizes method and path, route_mutation picks an action from method, path
 * and result without touching the database, and a switch runs the one call that fits. Product and
 * customer rules are tried first; a write they leave unmatched becomes a snapshot or nothing.
 */
#include "local_cache/web_mutation.h"

#include <vector>

#include "json/strict.h"
#include "local_cache/offline_edits.h"
#include "local_cache/snapshots.h"
#include "text/unicode.h"

namespace qzt {

namespace {

// The texts between the "/" characters, empty ones included.
std::vector<std::string_view> pieces_of(std::string_view path) {
  // The pieces are views into `path`, so they must not outlive its text. "/products/p1" gives "",
  // "products" and "p1".
  std::vector<std::string_view> pieces;
  for (std::size_t from = 0;;) {
    const std::size_t slash = path.find('/', from);
    // At the last piece `slash` is npos, and npos - from is still at least the rest's length, so
    // substr() stops at the end of the path.
    pieces.push_back(path.substr(from, slash - from));
    if (slash == std::string_view::npos) return pieces;
    from = slash + 1;
  }
}

bool is_product_item_path(std::string_view path, const std::vector<std::string_view>& pieces) {
  // The exclusions are prefixes, so "/products/units/u1" is turned away like "/products/units"
  // itself. The size test must stand before pieces[2] is read.
  return path.starts_with("/products/") && !path.starts_with("/products/categories") &&
         !path.starts_with("/products/units") && pieces.size() >= 3 && !pieces[2].empty();
}

bool is_customer_item_path(std::string_view path, const std::vector<std::string_view>& pieces) {
  return path.starts_with("/customers/") && path != "/customers/credit" && pieces.size() == 3 &&
         !pieces[2].empty();
}

MutationRoute catalog_route(std::string_view method, std::string_view path,
                            const nlohmann::json& result) {
  if (path == "/products" && method == "POST") return {MutationAction::ProductChange, {}, {}};
  if (path == "/customers" && method == "POST") return {MutationAction::CustomerChange, {}, {}};
  const auto pieces = pieces_of(path);
  if (is_product_item_path(path, pieces)) {
    // The piece count keeps a DELETE below a product, such as "/products/p1/images", from deleting
    // "p1"; it goes on to the "id" test instead.
    if (method == "DELETE" && pieces.size() == 3) {
      return {MutationAction::ProductDelete, std::string(pieces[2]), {}};
    }
    if (json::find_member(result, "id") != nullptr) return {MutationAction::ProductChange, {}, {}};
  } else if (is_customer_item_path(path, pieces)) {
    if (method == "DELETE") return {MutationAction::CustomerDelete, std::string(pieces[2]), {}};
    if (result.is_object()) return {MutationAction::CustomerChange, {}, {}};
  }
  // Nothing tells route_mutation that no catalog rule fitted, which leaves the write open to a
  // snapshot.
  return {};
}

}  // namespace

MutationRoute route_mutation(std::string_view method, std::string_view path,
                             const nlohmann::json& result) {
  MutationRoute route = catalog_route(method, path, result);
  if (route.action == MutationAction::Nothing && !result.is_null() && !is_auth_path(path)) {
    route.action = MutationAction::Snapshot;
    // The result is not part of the key: two POSTs to "/sales" both get "mutation:POST:/sales".
    route.snapshot_path = "mutation:" + std::string(method) + ":" + std::string(path);
  }
  return route;
}

DbResult<bool> apply_web_mutation(Db& db, std::string_view business_id,
                                  const WebMutationIn& mutation, std::string_view updated_at) {
  // The rules compare with "POST" and "DELETE" byte for byte, and the method goes into the
  // snapshot key, so "post" has to become "POST" before routing.
  const std::string method = ascii_upper(mutation.method);
  const auto route = route_mutation(method, path_without_query(mutation.path), mutation.result);
  const bool offline = mutation.is_offline;
  // Starts as success, so the Snapshot and Nothing cases, which never set it, pass the error check
  // below the switch.
  DbResult<> applied;
  switch (route.action) {
    case MutationAction::ProductChange:
      applied = apply_product_change(db, business_id, mutation.result, offline, updated_at);
      break;
    case MutationAction::ProductDelete:
      applied = delete_product_local(db, business_id, route.entity_id, offline, updated_at);
      break;
    case MutationAction::CustomerChange:
      applied = apply_customer_change(db, business_id, mutation.result, offline, updated_at);
      break;
    case MutationAction::CustomerDelete:
      applied = delete_customer_local(db, business_id, route.entity_id, offline, updated_at);
      break;
    case MutationAction::Snapshot:
      // The result is the interface's own copy; losing the snapshot loses nothing.
      (void)save_snapshot(db, business_id, route.snapshot_path, mutation.result, updated_at);
      break;
    case MutationAction::Nothing:
      break;
  }
  if (!applied) return std::unexpected(std::move(applied.error()));
  return route.catalog_change();
}

}  // namespace qzt
