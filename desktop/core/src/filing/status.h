// What the interface shows about filing: the settings in force, the roots,
// the business whose folders are meant, the twelve category folders and the
// recent saves. Written only, never read back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "filing/folders.h"
#include "filing/settings.h"
#include "json/json.h"
#include "saved_entry.h"

namespace qzt {

struct FilingStatus {
  FilingSettings settings;
  std::string resolved_root;
  std::string default_root;
  std::optional<std::string> business_name;  // as the session holds it, not sanitized
  std::vector<FolderEntry> folders;
  std::vector<SavedEntry> recent;
  bool operator==(const FilingStatus&) const = default;
};

constexpr auto json_record(json::of<FilingStatus>) {
  using S = FilingStatus;
  return json::record("FilingStatus", json::field("settings", &S::settings),
                      json::field("resolved_root", &S::resolved_root),
                      json::field("default_root", &S::default_root),
                      json::field("business_name", &S::business_name),
                      json::field("folders", &S::folders), json::field("recent", &S::recent));
}

}  // namespace qzt
