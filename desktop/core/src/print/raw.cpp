/*
 * Picks the way to the printer from the target's variant and turns queue failures into PrintError;
 * network errors pass through as they are.
 */
#include "print/raw.h"

#include <string>
#include <variant>

#include "print/escpos.h"
#include "text/unicode.h"

namespace qzt {

std::expected<void, PrintError> print_raw(const Target& target, std::span<const std::uint8_t> bytes,
                                          std::chrono::milliseconds timeout,
                                          const PrintRoads& roads) {
  if (const auto* network = std::get_if<NetworkTarget>(&target)) {
    return send_to_network_printer(*network, bytes, timeout, roads.resolve);
  }
  if (std::holds_alternative<DeviceTarget>(target)) {
    return std::unexpected(PrintError::unsupported(kDeviceTargetKind));
  }
  // Network and device targets have returned by now; std::get would throw for a further kind added
  // to the variant without a branch above.
  const std::string& queue = std::get<CupsTarget>(target).queue;
  // Checked before the queues pointer, so a bad name is reported as such even without a print
  // system.
  if (!valid_queue_name(queue)) return std::unexpected(PrintError::bad_queue(queue));
  if (roads.queues == nullptr) {
    return std::unexpected(PrintError::spooler("no print system on this computer"));
  }
  if (auto sent = roads.queues->print_raw(trim_white_space(queue), bytes); !sent) {
    return std::unexpected(PrintError::spooler(std::move(sent.error())));
  }
  return {};
}

std::vector<std::uint8_t> drawer_kick_bytes() {
  EscPosBuilder builder;  // not begun: no reset
  escpos_kick(builder);
  return std::move(builder.buffer);
}

}  // namespace qzt
