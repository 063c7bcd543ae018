// Reading a list element by element from text in blocks: the same elements
// and the same faults, positions included, as reading the text whole,
// wherever the blocks are cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/elements.h"
#include "json/json.h"
#include "json/strict.h"
#include "json/text_blocks.h"

namespace qzt::json {
namespace {

// The elements as compact text, then whether the member began again.
struct Collected : ElementSink {
  std::string out = "ok";
  void take(nlohmann::json& element, uint64_t, uint64_t) override {
    out += " " + write_value(element);
  }
  void restart() override { out = "ok"; }
};

// Cut into blocks of `block` bytes, and handed over in pieces of 3 bytes.
TextBlocks blocks_of(std::string_view text, size_t block) {
  TextBlocks blocks(block);
  for (size_t at = 0; at < text.size(); at += 3) blocks.append(text.substr(at, 3));
  return blocks;
}

const size_t kBlockSizes[] = {1, 2, 3, 7, 64, TextBlocks::kBlockBytes};

std::string elements_whole(std::string_view text) {
  auto list = read<std::vector<nlohmann::json>>(text);
  if (!list) return "error " + list.error().message;
  std::string out = "ok";
  for (const auto& element : *list) out += " " + write_value(element);
  return out;
}

std::string elements_in_blocks(std::string_view text, size_t block) {
  TextBlocks blocks = blocks_of(text, block);
  Collected sink;
  auto read = read_elements(blocks, sink);
  return read ? sink.out : "error " + read.error().message;
}

std::string member_whole(std::string_view text) {
  auto value = parse_value(text);
  if (!value) return "error " + value.error().message;
  std::string out = "ok";
  const nlohmann::json* member = find_member(*value, "locations");
  if (member != nullptr && member->is_array()) {
    for (const auto& element : *member) out += " " + write_value(element);
  }
  return out;
}

std::string member_in_blocks(std::string_view text, size_t block) {
  TextBlocks blocks = blocks_of(text, block);
  Collected sink;
  auto read = read_member_elements(blocks, "locations", sink);
  return read ? sink.out : "error " + read.error().message;
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ReadElements, GivesWhatReadingTheWholeTextGives) {
  const std::string deep_ok = nested(128);
  const std::string too_deep = nested(129);
  const std::string long_text = "[\n" + std::string(300, ' ') + "\"" + std::string(200, 'x') +
                                "\",\n  {\"a\": [1, 2,\n 3]}, 12345678901234567890123,\n  4 x]";
  const struct {
    const char* text;
    const char* expected;  // what reading it whole gives
  } cases[] = {
      {"[]", "ok"},
      {" \n[ ]\n ", "ok"},
      {R"([1,-2,2.5,"x",null,true,{},[]])", R"(ok 1 -2 2.5 "x" null true {} [])"},
      {R"([{"b":1,"a":{"d":[1,{"z":0,"y":1}],"c":2},"b":3}])",
       R"(ok {"a":{"c":2,"d":[1,{"y":1,"z":0}]},"b":3})"},
      {R"(["\u00e9\n", "é"])", R"(ok "é\n" "é")"},
      {"[18446744073709551616, 1e2, 0.1]", "ok 1.8446744073709552e+19 100.0 0.1"},
      {"{}", "error invalid type: object, expected an array at line 1 column 1"},
      {R"({"items":[]})", "error invalid type: object, expected an array at line 1 column 1"},
      {"null", "error invalid type: null, expected an array at line 1 column 4"},
      {"\n  7", "error invalid type: integer `7`, expected an array at line 2 column 3"},
      {"", "error EOF while parsing a value at line 1 column 0"},
      {"  \n ", "error EOF while parsing a value at line 2 column 1"},
      {"[1,2", "error EOF while parsing a list at line 1 column 4"},
      {"[1,\n]", "error expected value at line 2 column 1"},
      {"[1 2]", "error expected `,` or `]` at line 1 column 4"},
      {"[\n{\"a\":\n tru}]", "error expected value at line 3 column 5"},
      {"[\"a\x01\"]", "error control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"[\"\xff\"]", "error invalid UTF-8 in a string at line 1 column 3"},
      {"[1e400]", "error number out of range at line 1 column 6"},
      {"[01]", "error expected `,` or `]` at line 1 column 3"},
      {"[1] x", "error trailing characters at line 1 column 5"},
      {"[1]\n\n   x", "error trailing characters at line 3 column 4"},
      {"[1]2", "error trailing characters at line 1 column 4"},
      {"\xEF\xBB\xBF[]", "error expected value at line 1 column 1"},
      {deep_ok.c_str(), "ok []"},
      {too_deep.c_str(), "error recursion limit exceeded at line 1 column 129"},
      {long_text.c_str(), "error expected value at line 5 column 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string whole = elements_whole(c.text);
    if (std::string_view(c.text) != deep_ok) {
      EXPECT_EQ(whole, c.expected);
    }
    for (const size_t block : kBlockSizes) {
      EXPECT_EQ(elements_in_blocks(c.text, block), whole) << "blocks of " << block;
    }
  }
}

TEST(ReadElements, AMembersElementsAreThoseOfTheParsedValue) {
  const char* const texts[] = {
      R"({"locations":[1,{"id":"a","b":[2]}],"other":{"x":[1,2]}})",
      R"({"x":{"locations":[9]},"locations":[{"id":"m1"}],"y":[{"locations":[8]}]})",
      R"({"locations":[1,2],"locations":[3]})",
      R"({"locations":[1,2],"locations":5})",
      R"({"locations":[1,2],"locations":{"a":[1]}})",
      R"({"locations":{"a":[1]}})",
      R"({"locations":"[1]"})",
      R"({"Locations":[1]})",
      R"([{"locations":[1]}])",
      "5",
      "null",
      "{}",
      R"({"locations":[1],"y":tru})",
      R"({"locations":[1,]})",
      "{\"locations\":[1]}\n x",
      R"({"locations":[1])",
      "",
      "\xEF\xBB\xBF{}",
      nested(129).c_str(),
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const std::string whole = member_whole(text);
    for (const size_t block : kBlockSizes) {
      EXPECT_EQ(member_in_blocks(text, block), whole) << "blocks of " << block;
    }
  }
  EXPECT_EQ(member_whole(R"({"locations":[1,2],"locations":[3]})"), "ok 3");
  EXPECT_EQ(member_whole(R"({"locations":[1],"y":tru})"),
            "error expected value at line 1 column 25");
}

// Behind the reader only the block before the one it reads is kept.
TEST(ReadElements, FreesTheBlocksItHasReadPast) {
  std::string text = "[";
  for (int i = 0; i < 100; ++i) text += std::to_string(i * 1000) + ",";
  text += "0]";
  TextBlocks blocks = blocks_of(text, 16);
  ASSERT_GT(blocks.block_count(), 20u);
  struct Freed : ElementSink {
    const TextBlocks* blocks = nullptr;
    size_t most_kept = 0;
    void take(nlohmann::json&, uint64_t read, uint64_t) override {
      size_t kept = 0;
      for (size_t i = 0; i < blocks->block_count(); ++i) {
        if (!blocks->block(i).empty() && (i + 1) * 16 <= read) ++kept;
      }
      most_kept = std::max(most_kept, kept);
    }
  } sink;
  sink.blocks = &blocks;
  ASSERT_TRUE(read_elements(blocks, sink).has_value());
  // Blocks wholly read and still held: at most the one before the one read.
  EXPECT_LE(sink.most_kept, 2u);
  EXPECT_TRUE(blocks.block(0).empty());
  EXPECT_FALSE(blocks.block(blocks.block_count() - 1).empty());
}

}  // namespace
}  // namespace qzt::json
