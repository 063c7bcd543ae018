// One write of the web interface, reported after the fact: a product or
// customer write goes into the mirror (offline_edits.h); any other write with
// a result is kept as the snapshot "mutation:" + METHOD + ":" + path.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "json/json.h"

namespace qzt {

// The report of one write. An object with these keys (others ignored) or an
// array of two to five values in this order.
struct WebMutationIn {
  std::string method;       // any letter case
  std::string path;         // relative to the API base, possibly with a query
  nlohmann::json body;      // accepted, not used
  nlohmann::json result;    // the server's record, or the one made up offline
  bool is_offline = false;  // the write still waits in the interface's queue
};

constexpr auto json_record(json::of<WebMutationIn>) {
  using W = WebMutationIn;
  return json::record("WebMutationIn", json::field("method", &W::method),
                      json::field("path", &W::path),
                      json::field("body", &W::body, json::default_when_missing),
                      json::field("result", &W::result, json::default_when_missing),
                      json::field("isOffline", &W::is_offline, json::default_when_missing));
}

// What a write does to the store.
enum class MutationAction {
  ProductChange,   // apply_product_change(result)
  ProductDelete,   // delete_product_local(entity_id)
  CustomerChange,  // apply_customer_change(result)
  CustomerDelete,  // delete_customer_local(entity_id)
  Snapshot,        // save_snapshot(snapshot_path, result)
  Nothing,
};

struct MutationRoute {
  MutationAction action = MutationAction::Nothing;
  std::string entity_id;      // deletes: the path's third piece, as it stands
  std::string snapshot_path;  // Snapshot: "mutation:" + method + ":" + path
  // The four product and customer actions change the catalog the till shows.
  bool catalog_change() const {
    return action != MutationAction::Snapshot && action != MutationAction::Nothing;
  }
  bool operator==(const MutationRoute&) const = default;
};

// The route of a write, by the first rule that matches. `method` is already
// upper-cased (ASCII letters only) and `path` cut at its first "?". Pieces
// are the texts between the path's "/" characters, empty ones included
// ("/products/p1" has three, "/products/p1/" four).
//   1. "/products" with POST: product change.
//   2. "/customers" with POST: customer change.
//   3. below "/products/" but not "/products/categories..." or
//      "/products/units...", third piece not empty: DELETE with exactly three
//      pieces deletes that product; any other method, or more pieces, is a
//      product change when the result is an object with an "id" member.
//   4. below "/customers/" but not exactly "/customers/credit", exactly three
//      pieces, third not empty: DELETE deletes that customer; any other
//      method is a customer change when the result is an object.
//   5. anything else (a rule above whose method or result does not fit
//      included): a snapshot when the result is not null and the path is
//      not is_auth_path(); otherwise nothing.
MutationRoute route_mutation(std::string_view method, std::string_view path,
                             const nlohmann::json& result);

// Routes and applies one write under the caller's store lock; `updated_at`
// stamps what it writes. Answers whether the route was a catalog change
// (also when it found nothing to write). A failure of a product or customer
// action is answered (what ran before it stays written); a failure to keep
// the snapshot is dropped.
DbResult<bool> apply_web_mutation(Db& db, std::string_view business_id,
                                  const WebMutationIn& mutation, std::string_view updated_at);

}  // namespace qzt
