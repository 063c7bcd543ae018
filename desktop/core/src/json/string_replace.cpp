/*
 * Walks the text once, copying what lies outside string literals and comparing each closed
 * literal, quotes included, with the written form of the searched value.
 */
#include "json/string_replace.h"

#include <nlohmann/json.hpp>

#include "json/json.h"

namespace qzt {

std::string replace_json_string(std::string_view json_text, std::string_view from,
                                std::string_view to) {
  const std::string quoted_from = json::write_value(nlohmann::json(std::string(from)));
  const std::string quoted_to = json::write_value(nlohmann::json(std::string(to)));
  std::string out;
  out.reserve(json_text.size());
  std::size_t i = 0;
  while (i < json_text.size()) {
    if (json_text[i] != '"') {
      out.push_back(json_text[i++]);
      continue;
    }
    // A string literal: up to the next quote that is not escaped.
    std::size_t close = i + 1;
    while (close < json_text.size() && json_text[close] != '"') {
      // An escaped quote is stepped over together with its backslash.
      close += json_text[close] == '\\' ? 2 : 1;
    }
    if (close >= json_text.size()) {  // not closed: copied as it is
      out.append(json_text.substr(i));
      break;
    }
    const std::string_view literal = json_text.substr(i, close + 1 - i);
    out.append(literal == quoted_from ? std::string_view(quoted_to) : literal);
    i = close + 1;
  }
  return out;
}

}  // namespace qzt
