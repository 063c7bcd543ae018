// Held tickets of the active business: listing, holding a ticket and taking
// one back. Each runs under the session's store lock for its whole core call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/command.h"
#include "till/records.h"

namespace qzt {

// The held tickets, in the order held.
Answer holds(Job& job);

// Holds the ticket, time-stamped under the store lock, and answers the
// HeldSale; a refusal is the till's sentence. After a success the handler
// wakes the backup thread.
Answer hold_save(Job& job, std::string label, std::optional<std::string> customer_name,
                 std::vector<CartLine> lines);

// The held ticket with that id, removed; null when there is none. The
// handler wakes the backup thread either way.
Answer hold_take(Job& job, std::string id);

}  // namespace qzt
