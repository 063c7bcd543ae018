// The one road of a print command's bytes to its printer: print_raw with a
// six-second time-out, run on the blocking pool, never on a worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "app/command.h"
#include "print/settings.h"

namespace qzt {

inline constexpr std::chrono::seconds kPrintTimeout{6};

// Sends the bytes now, on this thread: null, or the PrintError's text; a
// throw gives "print job crashed: " and its text.
Answer print_now(App& app, const Target& target, std::span<const std::uint8_t> bytes);

// Hands the sending to the blocking pool and answers the call with
// print_now's outcome.
void send_to_printer(HandlerCall call, Target target, std::vector<std::uint8_t> bytes);

}  // namespace qzt
