/*
 * Wraps json::parse_value so that callers get null instead of a failure.
 */
#include "legacy/old_json.h"

#include "json/json.h"

namespace qzt {

nlohmann::json parsed_or_null(std::string_view text) {
  auto parsed = json::parse_value(text);
  return parsed ? std::move(*parsed) : nlohmann::json();
}

}  // namespace qzt
