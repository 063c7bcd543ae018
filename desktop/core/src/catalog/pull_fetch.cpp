/*
 * Requests the three lists one after another and reads each answer into the shared catalog before
 * sending the next request. Products and balances must both succeed, while a failure over
 * customers is dropped.
 */
#include "catalog/pull_fetch.h"

#include <utility>

namespace qzt {

namespace {

api::ApiError unreadable(json::Error error) {
  return api::ApiError::unexpected(std::move(error.message));
}

}  // namespace

api::ApiResult<PulledCatalog> pull_catalog(const api::ApiClient& client) {
  PulledCatalog catalog;
  // Products, locations, customers: this order also sets the order of the catalog's
  // provisional_ids.
  auto products = api::request_blocks(client, api::Method::Get, "/products");
  if (!products) return std::unexpected(std::move(products.error()));
  if (auto read = read_products(std::move(*products), catalog); !read) {
    return std::unexpected(unreadable(std::move(read.error())));
  }

  auto balances = api::request_blocks(client, api::Method::Get, "/businesses/balances");
  if (!balances) return std::unexpected(std::move(balances.error()));
  if (auto read = read_locations(std::move(*balances), catalog); !read) {
    return std::unexpected(unreadable(std::move(read.error())));
  }

  // Customers are a convenience at the till: without them it still sells.
  if (auto customers = api::request_blocks(client, api::Method::Get, "/customers")) {
    (void)read_customers(std::move(*customers), catalog);
  }
  // Customers may be empty here but never half read, as a failed read adds nothing to the catalog.
  return catalog;
}

}  // namespace qzt
