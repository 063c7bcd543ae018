// The order ticket for a preparation station (kitchen, bar): items, counts,
// modifiers and notes; no prices.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "print/settings.h"

namespace qzt {

struct DocketLine {
  std::string name;
  double qty = 0;
  std::vector<std::string> modifiers;  // one sub-line each, empty ones included
  std::optional<std::string> note;
  bool operator==(const DocketLine&) const = default;
};

struct Docket {
  std::string station;  // printed in capitals; blank prints "ORDER"
  std::optional<std::string> table_name;
  std::string printed_at;  // printed unchanged
  std::optional<std::string> cashier;
  std::vector<DocketLine> lines;
  bool operator==(const Docket&) const = default;
};

constexpr auto json_record(json::of<DocketLine>) {
  return json::record("DocketLine", json::field("name", &DocketLine::name),
                      json::field("qty", &DocketLine::qty),
                      json::field("modifiers", &DocketLine::modifiers, json::empty_when_missing),
                      json::field("note", &DocketLine::note));
}

constexpr auto json_record(json::of<Docket>) {
  return json::record("Docket", json::field("station", &Docket::station),
                      json::field("table_name", &Docket::table_name),
                      json::field("printed_at", &Docket::printed_at),
                      json::field("cashier", &Docket::cashier),
                      json::field("lines", &Docket::lines));
}

// The docket's bytes: the station (upper-cased over all of Unicode, then
// folded) and table large and bold, time and cashier, then per item its count
// and name large and bold with its modifiers and note below; two feeds and
// the cut. No drawer kick, logo, QR code or amount. Never fails.
std::vector<std::uint8_t> docket_escpos(const Docket& docket, Paper paper);

}  // namespace qzt
