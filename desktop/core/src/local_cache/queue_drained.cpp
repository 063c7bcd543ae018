#include "local_cache/queue_drained.h"

#include "db/meta.h"
#include "db/meta_keys.h"
#include "local_cache/overrides.h"

namespace qzt {

DbResult<> record_queue_drained(Db& db, std::string_view business_id, std::string_view at) {
  auto tx = Transaction::write(db);
  if (!tx) return std::unexpected(tx.error());
  if (auto dropped = drop_synced_overrides(db, business_id); !dropped) return dropped;
  if (auto kept = meta_set(db, meta_key::queue_drained_at(business_id), at); !kept) return kept;
  return tx->commit();
}

DbResult<std::optional<std::string>> queue_drained_at(Db& db, std::string_view business_id) {
  return meta_get(db, meta_key::queue_drained_at(business_id));
}

}  // namespace qzt
