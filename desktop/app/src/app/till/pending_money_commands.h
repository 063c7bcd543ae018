// Money taken at the till that the server does not have yet, for the
// interface's money pages. Reads under the session's store lock, so the
// list shows one moment; wakes nothing.
#pragma once

#include "app/command.h"

namespace qzt {

// The PendingMoney entries of the active business's queued and failed sales.
Answer pending_money(Job& job);

}  // namespace qzt
