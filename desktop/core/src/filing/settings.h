// The filing settings: where documents are filed and which kinds are filed
// without asking. One JSON form for the user's store copy ("device:filing"),
// the computer's "filing.json" and the settings command's argument.
#pragma once

#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace qzt {

// The file in the data folder that holds the settings as last saved on this
// computer.
inline constexpr char kFilingSettingsFileName[] = "filing.json";

struct FilingSettings {
  std::optional<std::string> root_dir;  // none or blank: the default root
  bool auto_save = true;                // master switch of filing without asking
  bool group_by_business = true;        // a folder per business under the root
  bool group_by_month = true;           // a YYYY-MM folder under each category folder
  bool save_till_receipts = true;
  bool save_shift_reports = true;
  bool save_prints = true;
  bool save_downloads = true;
  bool auto_print_dialog = true;
  // Folder names in place of the categories' default names, by category
  // key; held and written in byte order of the keys, checked by nobody.
  std::map<std::string, std::string> custom_folders;
  bool operator==(const FilingSettings&) const = default;
};

// `custom_folders` as read: an object whose values are all strings (the
// later of two equal keys wins); null or anything else is refused.
std::expected<std::map<std::string, std::string>, std::string> read_custom_folders(
    const nlohmann::json& value);

constexpr auto json_record(json::of<FilingSettings>) {
  using S = FilingSettings;
  constexpr auto kept = json::default_when_missing;
  return json::record("FilingSettings", json::field("root_dir", &S::root_dir),
                      json::field("auto_save", &S::auto_save, kept),
                      json::field("group_by_business", &S::group_by_business, kept),
                      json::field("group_by_month", &S::group_by_month, kept),
                      json::field("save_till_receipts", &S::save_till_receipts, kept),
                      json::field("save_shift_reports", &S::save_shift_reports, kept),
                      json::field("save_prints", &S::save_prints, kept),
                      json::field("save_downloads", &S::save_downloads, kept),
                      json::field("auto_print_dialog", &S::auto_print_dialog, kept),
                      json::field("custom_folders", &S::custom_folders,
                                  json::custom_reader<&read_custom_folders>, kept));
}

// The settings read from a stored text (the store copy or the file's bytes);
// none when the text does not read as the record.
std::optional<FilingSettings> parse_filing_settings(std::string_view text);

// The one written form: compact, every key in declared order.
std::string filing_settings_text(const FilingSettings& settings);

}  // namespace qzt
