// The interface's report that its own queue of offline writes has reached
// the server (`local_queue_drained`). The overrides of the ids the server
// knows are dropped, and the report's time is kept per business under the
// meta key "local_queue_drained_at:" + the business id. A provisional id
// that still has no server id after such a report will get none from that
// queue: its create was sent and refused, or never made. The push sets
// aside a row queued before the report that still waits for such an id
// (sync/run.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace qzt {

// In one transaction: drop_synced_overrides() for the business, then `at`
// (now_rfc3339) kept as the business's last drain. A failure leaves both as
// they were.
DbResult<> record_queue_drained(Db& db, std::string_view business_id, std::string_view at);

// The time of the business's last drain; none before the first.
DbResult<std::optional<std::string>> queue_drained_at(Db& db, std::string_view business_id);

}  // namespace qzt
