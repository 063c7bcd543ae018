#include "catalog/pull.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <utility>

#include "catalog/apply_pull.h"
#include "catalog/mirror_rows.h"
#include "json/json.h"
#include "json/strict.h"
#include "provisional_id.h"

namespace qzt {

namespace {

// A repeated id among a list's rows, refused as the store refuses a repeated
// key.
DbError repeated_id(std::string_view table) {
  return DbError::sqlite(SQLITE_CONSTRAINT_PRIMARYKEY,
                         fmt::format("UNIQUE constraint failed: {}.id", table));
}

template <class Row>
DbResult<> index_rows(const std::vector<Row>& rows, PreparedPull::Index& index,
                      std::string_view table) {
  index.at.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!index.at.emplace(rows[i].id, i).second) return std::unexpected(repeated_id(table));
  }
  return {};
}

}  // namespace

DbResult<PreparedPull> prepare_pull(std::string_view business_id, const PulledCatalog& catalog) {
  PreparedPull pull;
  pull.business_id = std::string(business_id);
  pull.products.reserve(catalog.products.size());
  for (const auto& record : catalog.products) {
    if (auto row = product_row(record, business_id, CategoryKeys::LabelOrName)) {
      pull.products.push_back(std::move(*row));
    }
  }
  int64_t position = 0;
  for (const auto& entry : catalog.locations) {
    if (auto row = location_row(entry, business_id, position)) {
      pull.locations.push_back(std::move(*row));
    }
    ++position;
  }
  for (const auto& record : catalog.customers) {
    auto row = customer_row(record, business_id);
    if (row && !marked_inactive(record)) pull.customers.push_back(std::move(*row));
  }
  if (auto ok = index_rows(pull.products, pull.product_ids, "products"); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = index_rows(pull.locations, pull.location_ids, "money_locations"); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = index_rows(pull.customers, pull.customer_ids, "customers"); !ok) {
    return std::unexpected(ok.error());
  }
  for (const auto* list : {&catalog.products, &catalog.locations, &catalog.customers}) {
    for (const auto& record : *list) {
      auto id = json_str_field(record, "id");
      if (id && is_provisional_token(*id)) pull.provisional_ids.push_back(std::move(*id));
    }
  }
  return pull;
}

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
  auto pull = prepare_pull(business_id, catalog);
  if (!pull) return std::unexpected(std::move(pull.error()));
  return apply_pull(db, *pull, pulled_at);
}

}  // namespace qzt
