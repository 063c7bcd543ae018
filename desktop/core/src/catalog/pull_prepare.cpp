// prepare_pull() of catalog/pull.h: the pulled rows given their business and
// indexed by id for the apply.
#include "catalog/pull.h"

#include <fmt/format.h>

#include <utility>

namespace qzt {

namespace {

// A repeated id among a list's rows, refused as the store refuses a repeated
// key.
DbError repeated_id(std::string_view table) {
  return DbError::sqlite(SQLITE_CONSTRAINT_PRIMARYKEY,
                         fmt::format("UNIQUE constraint failed: {}.id", table));
}

template <class Row>
DbResult<> take_rows(std::vector<Row>& pulled, std::string_view business_id,
                     std::vector<Row>& rows, PreparedPull::Index& index, std::string_view table) {
  rows = std::move(pulled);
  index.at.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].business_id = business_id;
    if (!index.at.emplace(rows[i].id, i).second) return std::unexpected(repeated_id(table));
  }
  return {};
}

}  // namespace

DbResult<PreparedPull> prepare_pull(std::string_view business_id, PulledCatalog catalog) {
  PreparedPull pull;
  pull.business_id = std::string(business_id);
  if (auto ok = take_rows(catalog.products, business_id, pull.products, pull.product_ids,
                          "products");
      !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = take_rows(catalog.locations, business_id, pull.locations, pull.location_ids,
                          "money_locations");
      !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = take_rows(catalog.customers, business_id, pull.customers, pull.customer_ids,
                          "customers");
      !ok) {
    return std::unexpected(ok.error());
  }
  pull.provisional_ids = std::move(catalog.provisional_ids);
  return pull;
}

}  // namespace qzt
