// The summary of an old database that the interface shows before offering
// the import: what it still holds, its printer, who was signed in.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "json/json.h"

namespace qzt {

struct LegacyInspect {
  std::string path;                         // the file, as display text
  int64_t queued_sales = 0;                 // pending_sales rows with status "queued"
  int64_t queued_other = 0;                 // queued rows of the four other pending tables
  int64_t failed = 0;                       // pending_sales rows with status "failed"
  int64_t held = 0;                         // every held ticket, whatever its business
  std::optional<std::string> printer;       // "host:port" of an "escpos" printer
  std::optional<std::string> signed_in_as;  // the old user's email, else phone number
  std::optional<std::string> business_id;   // the old session's active business
  bool operator==(const LegacyInspect&) const = default;
};

constexpr auto json_record(json::of<LegacyInspect>) {
  using I = LegacyInspect;
  return json::record(
      "LegacyInspect", json::field("path", &I::path), json::field("queued_sales", &I::queued_sales),
      json::field("queued_other", &I::queued_other), json::field("failed", &I::failed),
      json::field("held", &I::held), json::field("printer", &I::printer),
      json::field("signed_in_as", &I::signed_in_as), json::field("business_id", &I::business_id));
}

// Opens the file with open_legacy_db() (its failure text is the answer),
// reads the summary and closes the file again; nothing is written.
std::expected<LegacyInspect, std::string> inspect_legacy(const std::filesystem::path& path);

}  // namespace qzt
