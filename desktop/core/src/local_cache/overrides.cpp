#include "local_cache/overrides.h"

#include "provisional_id.h"

namespace qzt {

DbResult<> drop_synced_overrides(Db& db, std::string_view business_id) {
  // substr() and length() count characters alike, and compare exactly.
  auto remove = db.cached(
      "DELETE FROM local_overrides WHERE business_id = ?1"
      " AND substr(entity_id, 1, length(?2)) IS NOT ?2");
  if (!remove) return std::unexpected(remove.error());
  return remove->bind(1, business_id).bind(2, kProvisionalPrefix).run();
}

}  // namespace qzt
