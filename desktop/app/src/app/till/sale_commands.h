// The till's sale lookups: one sale by its client reference and the recent
// sales of the active business. Both read under the session's store lock,
// write nothing and wake nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/command.h"

namespace qzt {

// The active business's Sale with that client reference (used as given, not
// trimmed), or null.
Answer sale(Job& job, std::string client_ref);

// The active business's sales created at or after `since` (compared as
// text; none or "" selects all), the last recorded first, at most `limit` of them: 200
// when none is given, else held to 1..2000.
Answer recent_sales(Job& job, std::optional<std::string> since, std::optional<int64_t> limit);

}  // namespace qzt
