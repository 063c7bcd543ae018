// Returning a synced sale through the server, at once: the reason is checked
// first (also signed out), then the session and its business, then the
// sale; the store stays unlocked while the request is under way.
#pragma once

#include <string>

#include "app/command.h"

namespace qzt {

// The returned Sale, marked with the time and the trimmed reason. Its row
// takes no guards (the reason comes before them); after a success the
// handler wakes the sync and the backup threads and sends the event
// `session`.
Answer sale_return(Job& job, std::string client_ref, std::string reason);

}  // namespace qzt
