/*
 * Converts the filing settings between JSON text and the struct; the record description in the
 * header sets the field rules and calls the folder reader here for the one map field.
 */
#include "filing/settings.h"

namespace qzt {

std::expected<std::map<std::string, std::string>, std::string> read_custom_folders(
    const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(json::mismatch("invalid type", value, "a map"));
  std::map<std::string, std::string> folders;
  for (const auto& [key, name] : value.items()) {
    // One value of another type refuses the whole map, so a partly read one is never returned.
    if (!name.is_string()) {
      return std::unexpected(json::mismatch("invalid type", name, "a string"));
    }
    folders.insert_or_assign(key, name.get<std::string>());
  }
  return folders;
}

std::optional<FilingSettings> parse_filing_settings(std::string_view text) {
  auto settings = json::read<FilingSettings>(text);
  if (!settings) return std::nullopt;
  return std::move(*settings);
}

std::string filing_settings_text(const FilingSettings& settings) { return json::write(settings); }

}  // namespace qzt
