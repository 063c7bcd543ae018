// Reading the JSON texts of the old database as they come: a text that does
// not parse is null, a member of another type is absent.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qzt {

// The parsed value, or null when the text is no JSON.
nlohmann::json parsed_or_null(std::string_view text);

// The member when it is a JSON string, the empty one included; none when the
// record is no object, lacks the member or holds another type.
std::optional<std::string> string_member(const nlohmann::json& record, std::string_view key);

}  // namespace qzt
