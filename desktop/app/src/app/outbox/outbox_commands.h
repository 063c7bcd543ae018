// The outbox commands: what waits for the server, putting a refused write
// back into the queue, and queuing a drawer cash movement. Each works on the
// active business's rows under the session's store lock.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "app/command.h"

namespace qzt {

// The business's queued and failed rows, newest first, at most 200.
Answer outbox_pending(Job& job);

// true when the business's failed row with that reference went back to
// queued, else false (both are successes: the row then wakes sync and sends
// the event).
Answer outbox_retry(Job& job, std::string client_ref);

// Queues a drawer cash movement and answers its new client reference.
Answer outbox_enqueue(Job& job, std::string kind, std::string path, nlohmann::json payload);

}  // namespace qzt
