// The JSON record layer: every record of the system is read and written here.
//
// Declaring a record: next to the plain struct, in the struct's namespace, a
// constexpr function `json_record(json::of<T>)` lists its fields in order:
//
//   constexpr auto json_record(json::of<ActiveBusiness>) {
//     return json::record("ActiveBusiness",                 // "struct ActiveBusiness"
//                         json::field("id", &ActiveBusiness::id),
//                         ...
//                         json::field("modules", &ActiveBusiness::modules,
//                                     json::empty_when_missing));
//   }
//
// A field's presence follows its member type: std::optional<X> is optional
// (a missing key or null is absent), anything else is required (missing or
// null refuses the record). Flags:
//   json::empty_when_missing / json::default_when_missing  a missing key leaves the
//       member as the record's default (empty list, false); null is refused
//   json::omit_when_absent  the writer leaves an absent optional out instead of null
// A field may take a reader of its own:
//   json::field("count", &T::count, json::custom_reader<&read_count>)
// with `std::expected<M, std::string> read_count(const nlohmann::json&)`;
// json::mismatch() builds its reasons in the usual wording. The value it is
// handed was collected whole, so of a key repeated inside it the last stands
// (as maps want it); a record that must refuse repeats is declared instead.
// A field may take a second key when reading (the writer uses the first):
//   json::field("total_minor", &T::total_minor).alias("total")
// and the two keys in one object are a repeated key.
//
// Enums are JSON strings, declared the same way:
//   constexpr auto json_record(json::of<Paper>) {
//     return json::enumeration("Paper", json::enum_value("mm58", Paper::mm58),
//                              json::enum_value("mm80", Paper::mm80));
//   }
// The reader also takes the object of one key whose value is null,
// {"mm80":null}; any other string is "unknown variant, expected ...".
//
// A std::variant of records is an object tagged by one key:
//   constexpr auto json_record(json::of<Target>) {   // std::variant<A, B, C>
//     return json::tagged("Target", "kind", "network", "device", "cups");
//   }
// with one name per alternative, in the variant's order. The tag may stand
// anywhere in the object (which is therefore kept until its end, and faults
// in it are placed at its end); the other keys are the alternative's fields.
// The array form is the tag, then the fields in order.
//
// Member types: std::string, bool, every integer type (only from a JSON
// integer within the type's range: 2.0, 1e3 and "3" are not integers),
// double (any JSON number; one too large for a double is "number out of
// range"), nlohmann::json (any value), std::optional<X>, std::vector<X>,
// declared enums, tagged variants and other declared records. The records
// must be default-constructible. A std::map<std::string, X> member is written
// as an object in the map's key order (byte order under std::less); it has no
// reader of its own, so its field takes a custom reader.
//
// Reading rules: a record is an object (keys matched exactly, unknown keys
// skipped whatever they hold, a key given twice refuses the record) or an
// array of its values in field order (values missing at the end are read as
// missing keys; one too many refuses the record). Reading stops at the first
// fault; the message names it the way users of well-known JSON libraries
// know, e.g. "missing field `id` at line 1 column 14", "invalid type: null,
// expected struct User", "invalid length 1, expected struct CartLine with 4
// elements". A message never contains a string value of the input. Nesting
// deeper than 128 levels is refused ("recursion limit exceeded").
//
// Writing: compact, fields in definition order, an absent optional as null;
// free values (nlohmann::json) with the keys of every object in byte order.
// Strings escape only `"`, `\` and the characters below U+0020 (\b \t \n
// \f \r, others \u00xx); U+007F and non-ASCII stay as they are. Bytes that
// are not UTF-8 are written as U+FFFD, so the output is always valid JSON.
//
// Nothing here throws; every fault of the input is an Error value.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/detail.h"

namespace qzt::json {

template <class T>
using Result = std::expected<T, Error>;

// Reads JSON text as T. White space may follow the value; anything else is
// "trailing characters".
template <class T>
Result<T> read(std::string_view text) {
  static_assert(detail::Readable<T>, "this type has no JSON reader");
  T value{};
  if (auto error = detail::read_text(text, detail::CodecOf<T>::value, &value)) {
    return std::unexpected(std::move(*error));
  }
  return value;
}

// Reads an already parsed value as T (command arguments). The messages carry
// no position.
template <class T>
Result<T> read_value(const nlohmann::json& value) {
  static_assert(detail::Readable<T>, "this type has no JSON reader");
  T result{};
  if (auto error = detail::read_dom(value, detail::CodecOf<T>::value, &result)) {
    return std::unexpected(std::move(*error));
  }
  return result;
}

// Parses JSON text as a free value. A key given twice in one object keeps the
// last value, as nlohmann's own parser does.
Result<nlohmann::json> parse_value(std::string_view text);

// One optional text: white space, then null gives none; anything else must be
// a JSON string.
Result<std::optional<std::string>> read_nullable_text(std::string_view text);
// One optional integer: null gives none; anything else must be a JSON integer
// within the signed 64-bit range.
Result<std::optional<int64_t>> read_nullable_integer(std::string_view text);

// Compact JSON text of a record, list or value.
template <class T>
std::string write(const T& value) {
  std::string out;
  detail::Writer writer(out);
  detail::write_any(writer, value);
  return out;
}

// The same, indented by two spaces per level, keys as "key": value.
template <class T>
std::string write_pretty(const T& value) {
  std::string out;
  detail::Writer writer(out, 2);
  detail::write_any(writer, value);
  return out;
}

// Compact JSON text of a free value, object keys in byte order at every depth.
std::string write_value(const nlohmann::json& value);

// For custom readers: "invalid type: integer `7`, expected <expected>"
// (what = "invalid type") or "invalid value: ..." (what = "invalid value").
inline std::string mismatch(std::string_view what, const nlohmann::json& value,
                            std::string_view expected) {
  return detail::mismatch_reason(what, value, expected);
}

}  // namespace qzt::json
