// Reading the JSON texts of the old database as they come: a text that does
// not parse is null. Their members are read with json::string_member and the
// other readers of json/strict.h, so a member of another type is absent.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace qzt {

// The parsed value, or null when the text is no JSON.
nlohmann::json parsed_or_null(std::string_view text);

}  // namespace qzt
