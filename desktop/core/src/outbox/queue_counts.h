// How much work waits in the outbox of one business: the `queue` part of the
// session status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "json/json.h"

namespace qzt {

struct QueueCounts {
  int64_t queued = 0;                           // rows with status 'queued'
  int64_t failed = 0;                           // rows with status 'failed'
  std::optional<std::string> oldest_queued_at;  // created_at of the first queued row (lowest id)
  bool operator==(const QueueCounts&) const = default;
};

constexpr auto json_record(json::of<QueueCounts>) {
  return json::record("QueueCounts", json::field("queued", &QueueCounts::queued),
                      json::field("failed", &QueueCounts::failed),
                      json::field("oldest_queued_at", &QueueCounts::oldest_queued_at));
}

// The counts of the business's outbox rows ('synced' rows count nowhere and
// are not read): the two numbers come from outbox_counts, which the outbox's
// triggers keep, so the cost does not grow with the queue. The oldest queued row is the one queued first, by id, as
// the push sends them: a time stamp written with the clock set back does not
// make a row the oldest. Runs under the caller's store lock; a created_at of
// another storage class than text fails the query.
DbResult<QueueCounts> queue_counts(Db& db, std::string_view business_id);

}  // namespace qzt
