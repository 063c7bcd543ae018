/*
 * Hands the value to json::write_value, which alone decides how it is written.
 */
#include "json/json_text.h"

#include "json/json.h"

namespace qzt {

std::string json_text(const nlohmann::json& value) { return json::write_value(value); }

}  // namespace qzt
