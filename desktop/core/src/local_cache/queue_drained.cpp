/*
 * Records how far the outbox had grown when a business's offline queue drained, and reads that
 * mark back.
 */
#include "local_cache/queue_drained.h"

#include <charconv>
#include <string>

#include "db/meta.h"
#include "db/meta_keys.h"
#include "local_cache/overrides.h"
#include "outbox/outbox.h"

namespace qzt {

DbResult<> record_queue_drained(Db& db, std::string_view business_id) {
  auto tx = Transaction::write(db);
  if (!tx) return std::unexpected(tx.error());
  // An early return from here on leaves the transaction uncommitted, so the dropped overrides come
  // back.
  if (auto dropped = drop_synced_overrides(db, business_id); !dropped) return dropped;
  auto max_id = newest_outbox_id(db);
  if (!max_id) return std::unexpected(max_id.error());
  const std::string through = std::to_string(*max_id);
  if (auto kept = meta_set(db, meta_key::queue_drained_through(business_id), through); !kept) {
    return kept;
  }
  return tx->commit();
}

DbResult<std::optional<int64_t>> queue_drained_through(Db& db, std::string_view business_id) {
  auto kept = meta_get(db, meta_key::queue_drained_through(business_id));
  if (!kept) return std::unexpected(kept.error());
  if (!*kept) return std::nullopt;
  int64_t through = 0;
  const std::string& text = **kept;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), through);
  // The whole text must be one number in range: "12x" stops at the "x" and gives none, as do an
  // empty text and an overflow.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return through;
}

}  // namespace qzt
