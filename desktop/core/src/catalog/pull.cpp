/*
 * Prepares the rows before it touches the store, so a repeated id is refused with nothing written;
 * the caller's catalog stays unchanged.
 */
#include "catalog/pull.h"

#include <utility>

#include "catalog/apply_pull.h"

namespace qzt {

DbResult<> apply_pull(Db& db, std::string_view business_id, const PulledCatalog& catalog,
                      std::string_view pulled_at) {
  auto pull = prepare_pull(business_id, catalog);
  if (!pull) return std::unexpected(std::move(pull.error()));
  return apply_pull(db, *pull, pulled_at);
}

}  // namespace qzt
