// Strict readers of the members of server records (products, customers,
// answers of no fixed shape). Each answers none for anything but the one JSON
// form it accepts, so the caller applies the default its rule states.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qzt::json {

// A JSON string of at least one character.
std::optional<std::string> strict_text(const nlohmann::json& value);
// A JSON integer within the signed 64-bit range; 2.0, 1e3, "3" and 2^63 are not.
std::optional<int64_t> strict_integer(const nlohmann::json& value);
// JSON true or false.
std::optional<bool> strict_flag(const nlohmann::json& value);

// The member `key` of a record, or null when the record is not an object or
// has no such member.
const nlohmann::json* find_member(const nlohmann::json& record, std::string_view key);

// The member `key` of a record read by the strict readers above; a record that
// is not an object has no members.
std::optional<std::string> text_member(const nlohmann::json& record, std::string_view key);
std::optional<int64_t> integer_member(const nlohmann::json& record, std::string_view key);
std::optional<bool> flag_member(const nlohmann::json& record, std::string_view key);

// The member `key` when it is any JSON string, the empty one included (where
// text_member answers none); none when the record is not an object, lacks the
// member or holds another type.
std::optional<std::string> string_member(const nlohmann::json& record, std::string_view key);

}  // namespace qzt::json
