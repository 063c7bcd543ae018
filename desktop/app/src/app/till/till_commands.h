// The till's commands: charging a sale and the cash-rounding step. Each
// works under the session's store lock and answers a refusal as the till's
// own sentence.
#pragma once

#include "app/command.h"
#include "till/records.h"

namespace qzt {

// Checks, prices and records the ticket for the active business; answers the
// new Sale (status "queued"). After a success the handler wakes the sync and
// the backup threads and sends the event `session`; a refusal wakes nothing.
Answer charge(Job& job, ChargeRequest request);

// The `cash_rounding_minor` step as a JSON integer; 0 when it is absent or
// not a signed decimal integer. Needs a session but no business.
Answer cash_rounding(Job& job);

}  // namespace qzt
