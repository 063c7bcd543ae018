// Decoding one command argument from its JSON value. The reason of a
// failure ends up in the argument error, after the key and the command.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>

namespace qzt {

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <class T>
struct ArgReader;

template <class T>
struct ArgReader<std::optional<T>> {
  static std::expected<std::optional<T>, std::string> read(const nlohmann::json& value) {
    if (value.is_null()) return std::optional<T>{};
    auto inner = ArgReader<T>::read(value);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return std::optional<T>(std::move(*inner));
  }
};

template <>
struct ArgReader<std::string> {
  static std::expected<std::string, std::string> read(const nlohmann::json& value);
};

template <>
struct ArgReader<bool> {
  static std::expected<bool, std::string> read(const nlohmann::json& value);
};

template <>
struct ArgReader<int64_t> {
  static std::expected<int64_t, std::string> read(const nlohmann::json& value);
};

template <>
struct ArgReader<double> {
  static std::expected<double, std::string> read(const nlohmann::json& value);
};

// Any JSON value, null included.
template <>
struct ArgReader<nlohmann::json> {
  static std::expected<nlohmann::json, std::string> read(const nlohmann::json& value) {
    return value;
  }
};

}  // namespace qzt
