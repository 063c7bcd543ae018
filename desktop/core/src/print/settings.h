// The till's printer settings, stored as JSON under the meta key
// "device:printer", and the two types that the print commands also take as
// arguments: where a print goes (Target) and the roll width (Paper).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/json.h"

namespace qzt {

// The roll width. JSON: "mm58" or "mm80" (also {"mm80":null}); nothing else.
enum class Paper { mm58, mm80 };

constexpr auto json_record(json::of<Paper>) {
  return json::enumeration("Paper", json::enum_value("mm58", Paper::mm58),
                           json::enum_value("mm80", Paper::mm80));
}

// Columns of normal-size text: 32 on 58 mm, 48 on 80 mm.
constexpr int paper_columns(Paper paper) { return paper == Paper::mm80 ? 48 : 32; }

// An ESC/POS printer that takes raw bytes on a TCP port.
struct NetworkTarget {
  std::string host;
  uint16_t port = 9100;
  bool operator==(const NetworkTarget&) const = default;
};

// A printer port addressed by a device path.
struct DeviceTarget {
  std::string path;
  bool operator==(const DeviceTarget&) const = default;
};

// A printer queue of the operating system.
struct CupsTarget {
  std::string queue;
  bool operator==(const CupsTarget&) const = default;
};

constexpr auto json_record(json::of<NetworkTarget>) {
  return json::record("NetworkTarget", json::field("host", &NetworkTarget::host),
                      json::field("port", &NetworkTarget::port, json::default_when_missing));
}
constexpr auto json_record(json::of<DeviceTarget>) {
  return json::record("DeviceTarget", json::field("path", &DeviceTarget::path));
}
constexpr auto json_record(json::of<CupsTarget>) {
  return json::record("CupsTarget", json::field("queue", &CupsTarget::queue));
}

// Where a print goes. JSON: an object tagged by "kind" ("network", "device",
// "cups") wherever the tag stands, or the array form ["network", host, port].
// Nothing about the host, path or queue is checked here; sending does that.
using Target = std::variant<NetworkTarget, DeviceTarget, CupsTarget>;

constexpr auto json_record(json::of<Target>) {
  return json::tagged("Target", "kind", "network", "device", "cups");
}

// Every key is optional: an empty object is no target, 58 mm, no drawer kick,
// no header and no footer. null means none for target, header and footer and
// is refused for paper and kick_drawer. Other keys (the interface's
// auto_print among them) are ignored.
struct PrinterSettings {
  std::optional<Target> target;
  Paper paper = Paper::mm58;
  bool kick_drawer = false;
  std::optional<std::string> header;
  std::optional<std::string> footer;
  bool operator==(const PrinterSettings&) const = default;
};

constexpr auto json_record(json::of<PrinterSettings>) {
  using S = PrinterSettings;
  return json::record("PrinterSettings", json::field("target", &S::target),
                      json::field("paper", &S::paper, json::default_when_missing),
                      json::field("kick_drawer", &S::kick_drawer, json::default_when_missing),
                      json::field("header", &S::header), json::field("footer", &S::footer));
}

// Reads the stored text of "device:printer": one PrinterSettings value and
// white space after it. A failure means the value is unreadable; what that
// means is the caller's rule (mostly: no settings).
json::Result<PrinterSettings> read_printer_settings(std::string_view text);

}  // namespace qzt
