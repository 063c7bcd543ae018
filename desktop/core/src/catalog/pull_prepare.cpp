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

template <class List>
DbResult<> take_rows(List& pulled, std::string_view business_id, List& rows,
                     std::string_view table) {
  rows = std::move(pulled);
  rows.give_business(business_id);
  if (!rows.index_ids()) return std::unexpected(repeated_id(table));
  return {};
}

}  // namespace

DbResult<PreparedPull> prepare_pull(std::string_view business_id, PulledCatalog catalog) {
  PreparedPull pull;
  pull.business_id = std::string(business_id);
  if (auto ok = take_rows(catalog.products, business_id, pull.products, "products");
      !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = take_rows(catalog.locations, business_id, pull.locations,
                          "money_locations");
      !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = take_rows(catalog.customers, business_id, pull.customers,
                          "customers");
      !ok) {
    return std::unexpected(ok.error());
  }
  pull.provisional_ids = std::move(catalog.provisional_ids);
  return pull;
}

}  // namespace qzt
