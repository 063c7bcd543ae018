/*
 * Turns one JSON value into a typed command argument, or into a reason that names the type found
 * and the type expected. The readers test the JSON type first and convert nothing across types, so
 * the text "true" is not taken as a boolean.
 */
#include "command_args.h"

namespace qzt {

namespace {
std::string type_reason(const nlohmann::json& value, const char* expected) {
  // For a null where a boolean is due: "invalid type: null, expected a boolean".
  return std::string("invalid type: ") + value.type_name() + ", expected " + expected;
}
}  // namespace

std::expected<std::string, std::string> ArgReader<std::string>::read(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(type_reason(value, "a string"));
  return value.get<std::string>();
}

std::expected<bool, std::string> ArgReader<bool>::read(const nlohmann::json& value) {
  if (!value.is_boolean()) return std::unexpected(type_reason(value, "a boolean"));
  return value.get<bool>();
}

std::expected<int64_t, std::string> ArgReader<int64_t>::read(const nlohmann::json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  return std::unexpected(type_reason(value, "i64"));
}

std::expected<double, std::string> ArgReader<double>::read(const nlohmann::json& value) {
  // Whole numbers pass too: 3 is read as 3.0.
  if (!value.is_number()) return std::unexpected(type_reason(value, "a number"));
  return value.get<double>();
}

}  // namespace qzt
