// The line the stand-alone fake cloud prints for each request it answered,
// "14:03:07.512 POST /v1/pos/sales Idempotency-Key dsk-... -> 201": the
// local time, the method, the path without its query, the idempotency key
// when one came, and what it was answered. What the request brought is shown
// as terminal_text, so no byte of it can move the cursor, clear the screen
// or start a line of its own.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "fake_cloud.h"

namespace qzt::fake {

// The bytes as they may reach a terminal: UTF-8 characters as they are, but
// control characters (C0, DEL and C1), bytes that are not part of valid
// UTF-8, and the backslash written as escapes ("\x1b", "\xff", "\\").
std::string terminal_text(std::string_view bytes);

// The whole line, its line break included.
std::string request_log_line(const Request& request, const Reply& reply,
                             std::chrono::system_clock::time_point now);

}  // namespace qzt::fake
