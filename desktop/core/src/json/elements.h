// Reading a JSON list element by element: each element is read whole, as a
// free value, and handed on, then dropped, so that the list is never held
// whole (a catalog of a million products is read one product at a time).
//
//   struct Rows : json::ElementSink {
//     void take(nlohmann::json& element, uint64_t read, uint64_t total) override;
//   } rows;
//   auto read = json::read_elements(text, rows);
//
// The text is read from its blocks (json/text_blocks.h), each freed once
// read past: it is used up. A fault ends the reading with the message that reading the
// same text whole would give (json::read of a std::vector<nlohmann::json>,
// json::parse_value): the elements handed on before it are then of no use.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "json/json.h"
#include "json/text_blocks.h"

namespace qzt::json {

class ElementSink {
 public:
  virtual ~ElementSink() = default;
  // One element, read whole: the sink may move it away. `read` of the
  // text's `total` bytes are read by then.
  virtual void take(nlohmann::json& element, std::uint64_t read, std::uint64_t total) = 0;
  // The member read by read_member_elements() begins: what it handed on
  // before belongs to an earlier copy of the key, which this one replaces.
  virtual void restart() {}
};

// The text must be one JSON array; its elements go to `sink` in order.
Result<void> read_elements(TextBlocks& text, ElementSink& sink);

// The text may be any one JSON value; when it is an object whose member
// `key` is an array, that array's elements go to `sink` in order. Of a key
// given twice the last stands, as in the parsed value (restart() comes at
// each). Other members are checked as JSON and skipped.
Result<void> read_member_elements(TextBlocks& text, std::string_view key, ElementSink& sink);

}  // namespace qzt::json
