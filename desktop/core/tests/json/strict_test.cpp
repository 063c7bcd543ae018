/*
 * Checks the member readers against parsed JSON: each gives a value when the key holds the form it
 * takes and an empty optional otherwise, without converting one form into another. Each table
 * pairs the keys of one shared record with the expected answers, and the key is streamed into the
 * failure message so that a broken row can be told. Values that are no object are parsed
 * separately and must answer nullopt as well.
 */
#include "json/strict.h"

#include <gtest/gtest.h>

namespace qzt {
namespace {

TEST(StrictMembers, EachAcceptsOnlyItsOwnJsonForm) {
  const auto record = nlohmann::json::parse(R"({
    "text": "Sugar", "empty": "", "digits": "3", "int": -7, "max": 9223372036854775807,
    "min": -9223372036854775808, "over": 9223372036854775808, "whole_float": 2.0,
    "exp": 1e3, "yes": true, "no": false, "one": 1, "null": null, "list": [1], "obj": {}
  })");
  struct Row {
    const char* key;
    std::optional<std::string> text;
    std::optional<int64_t> integer;
    std::optional<bool> flag;
  };
  // `{}` stands for nullopt, and no row fills more than one column: "3" is no integer, 1 is no
  // flag, and 2.0 and 1e3 are no integers although their values are whole. 9223372036854775808 is
  // one past INT64_MAX, so it must be refused rather than wrapped.
  const Row rows[] = {
      {"text", "Sugar", {}, {}}, {"empty", {}, {}, {}},       {"digits", "3", {}, {}},
      {"int", {}, -7, {}},       {"max", {}, INT64_MAX, {}},  {"min", {}, INT64_MIN, {}},
      {"over", {}, {}, {}},      {"whole_float", {}, {}, {}}, {"exp", {}, {}, {}},
      {"yes", {}, {}, true},     {"no", {}, {}, false},       {"one", {}, 1, {}},
      {"null", {}, {}, {}},      {"list", {}, {}, {}},        {"obj", {}, {}, {}},
      {"missing", {}, {}, {}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(json::text_member(record, row.key), row.text) << row.key;
    EXPECT_EQ(json::integer_member(record, row.key), row.integer) << row.key;
    EXPECT_EQ(json::flag_member(record, row.key), row.flag) << row.key;
  }
  // A record that is not an object has no members.
  for (const char* text : {"null", "[\"text\"]", "\"text\""}) {
    EXPECT_EQ(json::text_member(nlohmann::json::parse(text), "text"), std::nullopt) << text;
  }
}

// string_member takes any JSON string, the empty one too, where text_member
// takes only one of at least one character.
TEST(StrictMembers, AStringMemberIsAnyJsonString) {
  const auto record = nlohmann::json::parse(
      R"({"text": "Sugar", "empty": "", "one": 1, "null": null, "list": ["a"], "obj": {}})");
  const std::pair<const char*, std::optional<std::string>> rows[] = {
      {"text", "Sugar"}, {"empty", ""}, {"one", {}},     {"null", {}},
      {"list", {}},      {"obj", {}},   {"missing", {}},
  };
  for (const auto& [key, expected] : rows) {
    EXPECT_EQ(json::string_member(record, key), expected) << key;
  }
  for (const char* text : {"null", "[\"text\"]", "\"text\""}) {
    EXPECT_EQ(json::string_member(nlohmann::json::parse(text), "text"), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace qzt
