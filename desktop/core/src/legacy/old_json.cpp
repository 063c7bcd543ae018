#include "legacy/old_json.h"

#include "json/json.h"
#include "json/strict.h"

namespace qzt {

nlohmann::json parsed_or_null(std::string_view text) {
  auto parsed = json::parse_value(text);
  return parsed ? std::move(*parsed) : nlohmann::json();
}

std::optional<std::string> string_member(const nlohmann::json& record, std::string_view key) {
  const nlohmann::json* member = json::find_member(record, key);
  if (!member || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

}  // namespace qzt
