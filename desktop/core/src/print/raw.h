// The one road of bytes to a printer: a network printer over TCP or a queue
// of the operating system's print system, by the target's kind. Nothing is
// kept between calls and nothing is retried.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "print/network.h"
#include "print/print_error.h"
#include "print/queues.h"
#include "print/settings.h"

namespace qzt {

// What print_raw reaches printers through.
struct PrintRoads {
  Resolver resolve = resolve_host;
  PrintQueues* queues = nullptr;  // none: a queue target fails as Spooler
};

// The text of a Device target's refusal.
inline constexpr char kDeviceTargetKind[] = "USB/serial device";

// Sends the bytes unchanged. Network: send_to_network_printer with the
// time-out. Device: Unsupported, nothing opened. Queue: a name failing
// valid_queue_name is BadQueue with the name as given; otherwise the trimmed
// name goes to the queues, whose failure is Spooler with its text.
// Blocking: for a pool thread.
std::expected<void, PrintError> print_raw(const Target& target, std::span<const std::uint8_t> bytes,
                                          std::chrono::milliseconds timeout,
                                          const PrintRoads& roads);

// The drawer pulse alone (ESC p on pin 2, then pin 5): no reset before it,
// no cut after it.
std::vector<std::uint8_t> drawer_kick_bytes();

}  // namespace qzt
