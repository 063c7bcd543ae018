/*
 * Pins the exact bytes the JSON writer produces and checks that they read back. Plain strings and
 * free JSON values are compared with literal text or with nlohmann's own dump, while records go
 * through `json_record` descriptions, which name the members and their order. Two small records
 * declared in the middle cover absent members that are left out and the indented form. The round
 * trips use the reader of the same library, so a change of format has to be made on both sides.
 */
#include <gtest/gtest.h>

#include <string>

#include "api/account.h"
#include "json/json.h"

namespace qzt {
namespace {

TEST(JsonWriter, StringsEscapeOnlyQuoteBackslashAndControlCharacters) {
  // Each pair is the raw text and the JSON expected for it. A NUL needs the length given, or the
  // string would end before it. "a\xFF" stands apart from "b" because b is a hex digit and would
  // be drawn into the escape. E2 82 is a valid start cut short, so it gives one U+FFFD; in ED A0
  // 80 no byte continues the one before it, so it gives three.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"/", R"("/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x1f\x0b", R"("\u0001\u001f\u000b")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},  // U+2028 stays as it is
      // Bytes that are not UTF-8: one U+FFFD for each maximal ill-formed part.
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(json::write(text), expected);
    EXPECT_TRUE(json::read<std::string>(json::write(text))) << "the output is valid JSON";
  }
}

TEST(JsonWriter, EscapingAgreesWithNlohmannDumpOnValidText) {
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii += static_cast<char>(c);
  const std::string texts[] = {
      every_ascii, "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"};
  for (const auto& text : texts) {
    EXPECT_EQ(json::write(text), nlohmann::json(text).dump());
    EXPECT_EQ(json::write_value(nlohmann::json(text)), nlohmann::json(text).dump());
  }
}

TEST(JsonWriter, FreeValuesHaveTheirKeysInByteOrderAtEveryDepth) {
  // Byte order puts "B" (0x42) before "a" (0x61), "a" before the longer "aa", and the key that
  // starts with 0xC3 last. Objects inside arrays are sorted too, while the arrays keep their
  // order.
  auto value = json::parse_value(
      R"({"b":{"d":1,"c":[{"z":true,"a":null}]},"a":[],"B":{},"\u00e9":1,"z":-2,"aa":"x"})");
  ASSERT_TRUE(value);
  EXPECT_EQ(
      json::write_value(*value),
      "{\"B\":{},\"a\":[],\"aa\":\"x\",\"b\":{\"c\":[{\"a\":null,\"z\":true}],\"d\":1},\"z\":-2,"
      "\"\xC3\xA9\":1}");
  // 1e3 comes out as 1000.0 and 2.0 as 2.0, so a float stays a float when read again; the largest
  // uint64 keeps all its digits.
  EXPECT_EQ(json::write_value(nlohmann::json::parse("[1.5,2.0,1e3,-0.0,18446744073709551615]")),
            "[1.5,2.0,1000.0,-0.0,18446744073709551615]");
}

TEST(JsonWriter, DeepValuesAreWrittenWithoutRecursion) {
  nlohmann::json deep = nlohmann::json::array();
  nlohmann::json* inner = &deep;
  for (int i = 0; i < 200000; ++i) {
    inner->push_back(nlohmann::json::array());
    // The pointer is taken after the push, and each array gets just one element, so no later push
    // moves the array that `inner` points to.
    inner = &(*inner)[0];
  }
  std::string text = json::write_value(deep);
  // The outer array and the 200000 nested ones take two brackets each: 2 x 200001 = 400002
  // characters.
  EXPECT_EQ(text.size(), 2u * 200001);
}

TEST(JsonWriter, RecordsKeepDefinitionOrderAndWriteAbsentAsNull) {
  User user{"u1", std::nullopt, "+256700", std::nullopt};
  EXPECT_EQ(json::write(user),
            R"({"id":"u1","email":null,"phone_number":"+256700","display_name":null})");
  ActiveBusiness business{"b1", "Duka", "retail", "UG", "UGX", "Africa/Kampala", "owner", {"pos"}};
  EXPECT_EQ(json::write(business),
            R"({"id":"b1","name":"Duka","business_type":"retail","country_code":"UG",)"
            R"("base_currency":"UGX","timezone":"Africa/Kampala","membership_role":"owner",)"
            R"("modules":["pos"]})");
  EXPECT_EQ(json::write(std::vector<BusinessSummary>{}), "[]");
}

TEST(JsonWriter, WrittenRecordsReadBackTheSame) {
  // The second user holds a quote, a backslash, a line feed and an empty phone number, which must
  // come back as "" and not as absent.
  const User users[] = {{"u1", std::nullopt, std::nullopt, std::nullopt},
                        {"u\"2\\", "a@b.ug", "", "Ann \xE2\x82\xAC\n"}};
  for (const User& user : users) {
    EXPECT_EQ(json::read<User>(json::write(user)).value(), user);
    Session session{user, std::nullopt};
    EXPECT_EQ(json::read<Session>(json::write(session)).value(), session);
    session.active_business =
        ActiveBusiness{"b1", "Duka", "retail", "UG", "UGX", "EAT", "owner", {"pos", "stock"}};
    EXPECT_EQ(json::read<Session>(json::write(session)).value(), session);
    // The same text also goes through the reader that starts from an already parsed value, which
    // must agree with the one that reads text.
    EXPECT_EQ(json::read_value<Session>(nlohmann::json::parse(json::write(session))).value(),
              session);
  }
  const std::vector<BusinessSummary> summaries = {{"b1", "A", "UGX", std::nullopt},
                                                  {"b2", "B", std::nullopt, "cashier"}};
  EXPECT_EQ(json::read<std::vector<BusinessSummary>>(json::write(summaries)).value(), summaries);
  Page<BusinessSummary> page{summaries};
  EXPECT_EQ(json::read<Page<BusinessSummary>>(json::write(page)).value().items, summaries);
}

struct Line {
  std::string product_id;
  int64_t qty = 0;
  std::optional<int64_t> unit_price_minor;
  std::optional<std::string> note;
};

// The order of the fields here is the order of the keys in the output. The two optional members
// are left out when absent; without `omit_when_absent` they would be written as null, as `dir` is
// in Summary.
constexpr auto json_record(json::of<Line>) {
  return json::record(
      "Line", json::field("product_id", &Line::product_id), json::field("qty", &Line::qty),
      json::field("unit_price_minor", &Line::unit_price_minor, json::omit_when_absent),
      json::field("note", &Line::note, json::omit_when_absent));
}

struct Summary {
  std::string completed_at;
  uint64_t count = 0;
  std::vector<std::string> files;
  std::vector<Line> lines;
  std::optional<std::string> dir;
};

constexpr auto json_record(json::of<Summary>) {
  return json::record("Summary", json::field("completed_at", &Summary::completed_at),
                      json::field("count", &Summary::count), json::field("files", &Summary::files),
                      json::field("lines", &Summary::lines), json::field("dir", &Summary::dir));
}

TEST(JsonWriter, OmittedAbsentFieldsAndPrettyForm) {
  EXPECT_EQ(
      json::write(std::vector<Line>{{"p1", 2, std::nullopt, std::nullopt}, {"p2", -1, 150, "x"}}),
      R"([{"product_id":"p1","qty":2},{"product_id":"p2","qty":-1,"unit_price_minor":150,"note":"x"}])");
  Summary summary{"2024-01-31T12:00:00.000Z", 2, {"a.png", "b.png"}, {}, std::nullopt};
  // The indent is two spaces for each level, and an empty array stays on one line as `[]`.
  EXPECT_EQ(json::write_pretty(summary),
            "{\n"
            "  \"completed_at\": \"2024-01-31T12:00:00.000Z\",\n"
            "  \"count\": 2,\n"
            "  \"files\": [\n"
            "    \"a.png\",\n"
            "    \"b.png\"\n"
            "  ],\n"
            "  \"lines\": [],\n"
            "  \"dir\": null\n"
            "}");
  // The line is written without its two absent members, so this also shows that the reader accepts
  // a record where they are missing.
  summary.lines = {{"p1", 1, std::nullopt, std::nullopt}};
  EXPECT_EQ(json::read<Summary>(json::write_pretty(summary)).value().lines.at(0).product_id, "p1");
}

}  // namespace
}  // namespace qzt
