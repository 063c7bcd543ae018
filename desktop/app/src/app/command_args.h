// Decoding one command argument from its JSON value, through the JSON
// record layer: strings, flags, integers, free values (nlohmann::json),
// lists and declared records. A type the layer cannot read gets an
// ArgReader specialization of its own. The reason of a failure ends up in
// the argument error, after the key and the command.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "json/json.h"

namespace qzt {

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <class T>
struct ArgReader {
  static std::expected<T, std::string> read(const nlohmann::json& value) {
    auto read = json::read_value<T>(value);
    if (!read) return std::unexpected(std::move(read.error().message));
    return std::move(*read);
  }
};

}  // namespace qzt
