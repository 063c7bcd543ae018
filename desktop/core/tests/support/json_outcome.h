// Test helper: the outcome of reading a record, as one comparable text.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "json/json.h"

namespace qzt::test {

// "ok " + the record written back, or "error " + the reason.
template <class T>
std::string outcome(std::string_view text) {
  auto r = json::read<T>(text);
  return r ? "ok " + json::write(*r) : "error " + r.error().message;
}

// The same for an already parsed value (a command argument).
template <class T>
std::string value_outcome(std::string_view text) {
  auto r = json::read_value<T>(nlohmann::json::parse(text));
  return r ? "ok " + json::write(*r) : "error " + r.error().message;
}

}  // namespace qzt::test
