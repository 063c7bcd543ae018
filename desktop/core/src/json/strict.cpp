/*
 * Checks a value's JSON type before taking it out, so nlohmann's get never converts or throws on
 * another type. The member readers look the key up through find_member, which also covers a record
 * that is not an object, and then check what it found.
 */
#include "json/strict.h"

#include <limits>

namespace qzt::json {

std::optional<std::string> strict_text(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<int64_t> strict_integer(const nlohmann::json& value) {
  // Asked first because is_number_integer is true for unsigned numbers too. Read as int64_t
  // straight away, 2^63 would turn negative instead of being refused.
  if (value.is_number_unsigned()) {
    auto n = value.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

std::optional<bool> strict_flag(const nlohmann::json& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

const nlohmann::json* find_member(const nlohmann::json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  // The pointer leads into the record itself, so it holds only while the record lives and the
  // member is not removed.
  return it == record.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const nlohmann::json& record, std::string_view key) {
  const nlohmann::json* member = find_member(record, key);
  // A member that holds JSON null is found, but then fails the type check, so it answers none just
  // as a missing one does.
  return member ? strict_text(*member) : std::nullopt;
}

std::optional<int64_t> integer_member(const nlohmann::json& record, std::string_view key) {
  const nlohmann::json* member = find_member(record, key);
  return member ? strict_integer(*member) : std::nullopt;
}

std::optional<bool> flag_member(const nlohmann::json& record, std::string_view key) {
  const nlohmann::json* member = find_member(record, key);
  return member ? strict_flag(*member) : std::nullopt;
}

std::optional<std::string> string_member(const nlohmann::json& record, std::string_view key) {
  const nlohmann::json* member = find_member(record, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

}  // namespace qzt::json
