// The text every JSON value takes where the store keeps it: an outbox row's
// payload and answer, the mirror's raw_json, a sale's lines, a snapshot.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace qzt {

// Compact, object keys in byte order at every depth (json::write_value).
std::string json_text(const nlohmann::json& value);

}  // namespace qzt
