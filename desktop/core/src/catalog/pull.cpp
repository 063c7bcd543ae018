#include "catalog/pull.h"

#include <cstdint>
#include <string>

#include "catalog/mirror_rows.h"
#include "catalog/queued_sales.h"
#include "db/meta.h"
#include "db/meta_keys.h"
#include "json/strict.h"
#include "local_cache/overrides.h"
#include "provisional_id.h"

namespace qzt {

namespace {

// Runs a prepared insert once with the values bound, ready for the next.
DbResult<> run_once(Statement& statement) {
  if (auto ran = statement.run(); !ran) return ran;
  return statement.reset();
}

DbResult<> insert_products(Db& db, std::string_view business_id,
                           const std::vector<nlohmann::json>& products) {
  auto insert = db.cached(product_insert_sql());
  if (!insert) return std::unexpected(insert.error());
  for (const auto& record : products) {
    auto row = product_row(record, business_id, CategoryKeys::LabelOrName);
    if (!row) continue;
    bind_product_row(*insert, *row);
    if (auto ran = run_once(*insert); !ran) return ran;
  }
  return {};
}

// The receivable account is never a tender at the till: nobody pays into
// what customers owe.
DbResult<> insert_locations(Db& db, std::string_view business_id,
                            const std::vector<nlohmann::json>& locations) {
  auto insert = db.cached(
      "INSERT INTO money_locations (id, business_id, type, label, currency, balance_minor,"
      " branch_id, sort_order)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!insert) return std::unexpected(insert.error());
  int64_t position = 0;
  for (const auto& entry : locations) {
    const int64_t sort_order = position++;
    auto id = json_str_field(entry, "id");
    std::string type = json_str_field(entry, "type").value_or("");
    if (!id || type == "receivable") continue;
    insert->bind(1, *id)
        .bind(2, business_id)
        .bind(3, type)
        .bind(4, json_str_field(entry, "label").value_or(""))
        .bind(5, json_str_field(entry, "currency").value_or(""))
        .bind(6, json::integer_member(entry, "balance_minor").value_or(0))
        .bind(7, json_str_field(entry, "branch_id"))
        .bind(8, sort_order);
    if (auto ran = run_once(*insert); !ran) return ran;
  }
  return {};
}

DbResult<> insert_customers(Db& db, std::string_view business_id,
                            const std::vector<nlohmann::json>& customers) {
  auto insert = db.cached(customer_insert_sql());
  if (!insert) return std::unexpected(insert.error());
  for (const auto& record : customers) {
    auto row = customer_row(record, business_id);
    if (!row || marked_inactive(record)) continue;
    bind_customer_row(*insert, *row);
    if (auto ran = run_once(*insert); !ran) return ran;
  }
  return {};
}

// An id of the server's own catalog that begins "local-" is the server's id:
// no remap will ever give it another, so it maps to itself and the push
// sends rows that name it. A mapping the remap wrote stays.
DbResult<> map_own_provisional_ids(Db& db, const PulledCatalog& catalog) {
  for (const auto* list : {&catalog.products, &catalog.locations, &catalog.customers}) {
    for (const auto& record : *list) {
      auto id = json_str_field(record, "id");
      if (!id || !is_provisional_token(*id)) continue;
      const std::string key = meta_key::id_map(*id);
      auto mapped = meta_get(db, key);
      if (!mapped) return std::unexpected(std::move(mapped.error()));
      if (*mapped) continue;
      if (auto ok = meta_set(db, key, *id); !ok) return ok;
    }
  }
  return {};
}

}  // namespace

api::ApiResult<PulledCatalog> pull_catalog(const api::ApiClient& client) {
  PulledCatalog catalog;
  auto products = api::request_list(client, api::Method::Get, "/products");
  if (!products) return std::unexpected(std::move(products.error()));
  catalog.products = std::move(*products);

  auto balances = api::request(client, api::Method::Get, "/businesses/balances");
  if (!balances) return std::unexpected(std::move(balances.error()));
  if (const nlohmann::json* locations = json::find_member(*balances, "locations");
      locations != nullptr && locations->is_array()) {
    catalog.locations.assign(locations->begin(), locations->end());
  }

  // Customers are a convenience at the till: without them it still sells.
  if (auto customers = api::request_list(client, api::Method::Get, "/customers")) {
    catalog.customers = std::move(*customers);
  }
  return catalog;
}

DbResult<> apply_pull(Db& db, std::string_view business_id, const PulledCatalog& catalog,
                      std::string_view pulled_at) {
  auto tx = Transaction::write(db);
  if (!tx) return std::unexpected(tx.error());
  // The mirror holds one business's catalog: every other business's rows go.
  for (const char* sql :
       {"DELETE FROM products", "DELETE FROM money_locations", "DELETE FROM customers"}) {
    if (auto emptied = db.exec(sql); !emptied) return emptied;
  }
  if (auto ok = insert_products(db, business_id, catalog.products); !ok) return ok;
  if (auto ok = insert_locations(db, business_id, catalog.locations); !ok) return ok;
  if (auto ok = insert_customers(db, business_id, catalog.customers); !ok) return ok;
  if (auto ok = map_own_provisional_ids(db, catalog); !ok) return ok;
  // The interface's offline edits go over the server's rows, and the queued
  // sales come off the stock of both.
  if (auto ok = replay_overrides(db, business_id); !ok) return ok;
  if (auto ok = deduct_queued_sales(db, business_id); !ok) return ok;
  if (auto ok = meta_set(db, meta_key::kCatalogBusinessId, business_id); !ok) return ok;
  if (auto ok = meta_set(db, meta_key::kLastPullAt, pulled_at); !ok) return ok;
  return tx->commit();
}

}  // namespace qzt
