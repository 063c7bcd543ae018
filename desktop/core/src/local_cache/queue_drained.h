// The interface's report that its own queue of offline writes has reached
// the server (`local_queue_drained`). The overrides of the ids the server
// knows are dropped, and the last outbox id at the report is kept per
// business under the meta key "local_queue_drained_through:" + the business
// id: the queue's own order, which a clock set back cannot reorder. A
// provisional id that still has no server id after such a report will get
// none from that queue: its create was sent and refused, or never made. The
// push sets aside a row queued before the report that still waits for such
// an id (sync/run.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace qzt {

// In one transaction: drop_synced_overrides() for the business, then the
// highest outbox id (0 for an empty outbox) kept as the business's last
// drain. A failure leaves both as they were.
DbResult<> record_queue_drained(Db& db, std::string_view business_id);

// The last outbox id at the business's last drain: every row up to it was
// queued before that report. None before the first drain (or when the kept
// value is not a number).
DbResult<std::optional<int64_t>> queue_drained_through(Db& db, std::string_view business_id);

}  // namespace qzt
