// The synchronisation commands. `sync_now` runs a pass (sync_thread.h) in its
// job and answers the report (the dispatcher sends the event `session` after
// it, also when it failed); `sync_log` lists the active business's runs and
// sent writes, each list at most `limit` (200 when absent, held to 1 to 500),
// from one store lock.
#pragma once

#include <cstdint>
#include <optional>

#include "app/command.h"

namespace qzt {

Answer sync_now(Job& job);
Answer sync_log(Job& job, std::optional<int64_t> limit);

}  // namespace qzt
