/*
 * These tests pin down how JSON becomes records, lists and plain values, and the exact wording of
 * each refusal. Most tests are tables of input and expected outcome, run either from text through
 * outcome or from an already parsed value through value_outcome. A success is compared as "ok "
 * and the value written back as JSON, a failure as "error " and the message. Faults in text carry
 * a line and column, faults in parsed values a path such as `lines[1].qty`. The account records
 * come first; the Probe records declared further down cover field options, paths and custom
 * readers.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "api/account.h"
#include "json/json.h"
#include "support/json_outcome.h"

namespace qzt {
namespace {

using test::outcome;
using test::value_outcome;

// One row of the table below. The std::function lets outcome<User>, outcome<Session> and the value
// readers stand in the same array. Both text and expected are borrowed pointers, so a string
// passed through c_str() must outlive the row.
struct Case {
  const char* what;
  std::function<std::string(std::string_view)> read;
  const char* text;
  const char* expected;
};

// The members without the surrounding braces, so that more can be appended. It holds everything
// the record requires; only modules is left out.
constexpr char kBusiness[] =
    R"("id":"b1","name":"Duka","business_type":"retail","country_code":"UG",)"
    R"("base_currency":"UGX","timezone":"Africa/Kampala","membership_role":"owner")";

// The extra text must be empty or begin with its own comma, as in `,"modules":null`, since nothing
// is put between the two parts.
std::string business(std::string_view extra) {
  return "{" + std::string(kBusiness) + std::string(extra) + "}";
}

// The written form of the same business. It must end in `[]}`, because the test below cuts those
// three characters off to put another list in their place.
const std::string kBusinessOut =
    R"({"id":"b1","name":"Duka","business_type":"retail","country_code":"UG",)"
    R"("base_currency":"UGX","timezone":"Africa/Kampala","membership_role":"owner","modules":[]})";

TEST(RecordReader, AccountRecordsFollowTheReadingRules) {
  // These strings are named locals, not temporaries inside the table, because the rows keep only
  // pointers into them.
  const std::string with_modules = business(R"(,"modules":["pos","stock"])");
  const std::string without_modules = business("");
  const std::string null_modules = business(R"(,"modules":null)");
  // Spelled out in full because timezone stands in the middle of the shared fragment and cannot be
  // dropped by appending.
  const std::string no_timezone =
      R"({"id":"b1","name":"Duka","business_type":"retail","country_code":"UG",)"
      R"("base_currency":"UGX","membership_role":"owner"})";
  const std::string session_with_business =
      R"({"user":{"id":"u1"},"active_business":)" + without_modules + "}";
  // Optional members that the input leaves out are written as null, so the expected text is longer
  // than the input.
  const std::string session_out =
      R"(ok {"user":{"id":"u1","email":null,"phone_number":null,"display_name":null},)"
      R"("active_business":)" +
      kBusinessOut + "}";
  const std::string bare_user =
      R"(ok {"id":"u1","email":null,"phone_number":null,"display_name":null})";
  // Dropping the last three characters removes `[]}`, and the appended text supplies the filled
  // list and the closing brace again.
  const std::string with_modules_out =
      "ok " + kBusinessOut.substr(0, kBusinessOut.size() - 3) + R"(["pos","stock"]})";
  const std::string without_modules_out = "ok " + kBusinessOut;

  // A scalar of the wrong type is reported at its last character, an object or array at its
  // opening one, and a missing field at the closing brace of the record that lacks it, even when
  // nested. A positional array may stop early if what remains can be missing; one that is too long
  // is read to its end, so the message gives the full count of 6 at column 33. A list may be
  // missing but not null.
  const Case cases[] = {
      // User
      {"only id", outcome<User>, R"({"id":"u1"})", bare_user.c_str()},
      {"null email", outcome<User>, R"({"id":"u1","email":null})", bare_user.c_str()},
      {"every field", outcome<User>,
       R"({"display_name":"Ann","phone_number":"+256700","email":"a@b.ug","id":"u1"})",
       R"(ok {"id":"u1","email":"a@b.ug","phone_number":"+256700","display_name":"Ann"})"},
      {"id a number", outcome<User>, R"({"id":7})",
       "error invalid type: integer `7`, expected a string at line 1 column 7"},
      {"id null", outcome<User>, R"({"id":null})",
       "error invalid type: null, expected a string at line 1 column 10"},
      {"no id", outcome<User>, R"({"email":"a@b.ug"})",
       "error missing field `id` at line 1 column 18"},
      {"keys are case-sensitive", outcome<User>, R"({"ID":"u1"})",
       "error missing field `id` at line 1 column 11"},
      {"id twice", outcome<User>, R"({"id":"u1","id":"u2"})",
       "error duplicate field `id` at line 1 column 15"},
      {"email a number", outcome<User>, R"({"id":"u1","email":5})",
       "error invalid type: integer `5`, expected a string at line 1 column 20"},
      {"null user", outcome<User>, "null",
       "error invalid type: null, expected struct User at line 1 column 4"},
      {"number user", outcome<User>, " 12 ",
       "error invalid type: integer `12`, expected struct User at line 1 column 3"},
      {"unknown keys skipped", outcome<User>,
       R"({"x":{"id":5,"y":[1,{"z":null},[[]]]},"id":"u1","w":[{"id":1}],"v":"s","u":-1.5e3})",
       bare_user.c_str()},
      {"unknown key twice", outcome<User>, R"({"x":1,"x":2,"id":"u1"})", bare_user.c_str()},
      {"positional", outcome<User>, R"(["u1",null,"+256700"])",
       R"(ok {"id":"u1","email":null,"phone_number":"+256700","display_name":null})"},
      {"positional empty", outcome<User>, "[]",
       "error invalid length 0, expected struct User with 4 elements at line 1 column 2"},
      {"positional too long", outcome<User>, R"(["u1",null,null,null,{"a":[1]},2])",
       "error invalid length 6, expected struct User with 4 elements at line 1 column 33"},
      {"positional wrong type", outcome<User>, "[1]",
       "error invalid type: integer `1`, expected a string at line 1 column 2"},
      // Session
      {"session without business", outcome<Session>, R"({"user":{"id":"u1"}})",
       R"(ok {"user":{"id":"u1","email":null,"phone_number":null,"display_name":null},"active_business":null})"},
      {"session null business", outcome<Session>, R"({"active_business":null,"user":{"id":"u1"}})",
       R"(ok {"user":{"id":"u1","email":null,"phone_number":null,"display_name":null},"active_business":null})"},
      {"session with business", outcome<Session>, session_with_business.c_str(),
       session_out.c_str()},
      {"session without user", outcome<Session>, R"({"active_business":null})",
       "error missing field `user` at line 1 column 24"},
      {"session null user", outcome<Session>, R"({"user":null})",
       "error invalid type: null, expected struct User at line 1 column 12"},
      {"session user without id", outcome<Session>, "{\n  \"user\": {\"email\": null}\n}",
       "error missing field `id` at line 2 column 25"},
      {"session positional in positional", outcome<Session>, R"([["u1"]])",
       R"(ok {"user":{"id":"u1","email":null,"phone_number":null,"display_name":null},"active_business":null})"},
      // ActiveBusiness
      {"business without modules", outcome<ActiveBusiness>, without_modules.c_str(),
       without_modules_out.c_str()},
      {"business with modules", outcome<ActiveBusiness>, with_modules.c_str(),
       with_modules_out.c_str()},
      {"business null modules", outcome<ActiveBusiness>, null_modules.c_str(),
       "error invalid type: null, expected an array at line 1 column 160"},
      {"business without timezone", outcome<ActiveBusiness>, no_timezone.c_str(),
       "error missing field `timezone` at line 1 column 118"},
      {"business module a number", outcome<ActiveBusiness>,
       R"(["b1","Duka","retail","UG","UGX","Africa/Kampala","owner",["pos",3]])",
       "error invalid type: integer `3`, expected a string at line 1 column 66"},
      {"business positional without modules", outcome<ActiveBusiness>,
       R"(["b1","Duka","retail","UG","UGX","Africa/Kampala","owner"])",
       without_modules_out.c_str()},
      {"business positional too short", outcome<ActiveBusiness>, R"(["b1","Duka"])",
       "error invalid length 2, expected struct ActiveBusiness with 8 elements at line 1 column "
       "13"},
      // BusinessSummary
      {"summary id and name", outcome<BusinessSummary>, R"({"id":"b1","name":"Duka"})",
       R"(ok {"id":"b1","name":"Duka","base_currency":null,"membership_role":null})"},
      {"summary without name", outcome<BusinessSummary>, R"({"id":"b1"})",
       "error missing field `name` at line 1 column 11"},
      // Page
      {"page", outcome<Page<BusinessSummary>>,
       R"({"items":[{"id":"b1","name":"A","base_currency":"UGX"},{"id":"b2","name":"B"}],"total":2})",
       R"(ok {"items":[{"id":"b1","name":"A","base_currency":"UGX","membership_role":null},)"
       R"({"id":"b2","name":"B","base_currency":null,"membership_role":null}]})"},
      {"page entry without name", outcome<Page<BusinessSummary>>,
       R"({"items":[{"id":"b1","name":"A"},{"id":"b2"}]})",
       "error missing field `name` at line 1 column 44"},
      {"page without items", outcome<Page<BusinessSummary>>,
       R"({"total":0,"next":{"cursor":null}})", R"(ok {"items":[]})"},
      {"page null items", outcome<Page<BusinessSummary>>, R"({"items":null})",
       "error invalid type: null, expected an array at line 1 column 13"},
      {"page as empty array", outcome<Page<BusinessSummary>>, "[]", R"(ok {"items":[]})"},
      {"page as bare list", outcome<Page<BusinessSummary>>, R"([{"id":"b1","name":"A"}])",
       "error invalid type: object, expected an array at line 1 column 2"},
      // Already parsed values: no position; a repeated key was settled by the parser.
      {"value: only id", value_outcome<User>, R"({"id":"u1"})", bare_user.c_str()},
      {"value: id twice keeps the last", value_outcome<User>, R"({"id":"u0","id":"u1"})",
       bare_user.c_str()},
      {"value: no id", value_outcome<User>, R"({"email":null})", "error missing field `id`"},
      {"value: wrong type", value_outcome<Session>, R"({"user":"u1"})",
       "error invalid type: string, expected struct User at `user`"},
      {"value: positional too long", value_outcome<BusinessSummary>, R"(["b1","A",null,null,null])",
       "error invalid length 5, expected struct BusinessSummary with 4 elements"},
  };
  // EXPECT lets the remaining rows run after a failure, and the row's label tells which rule
  // broke.
  for (const Case& c : cases) {
    EXPECT_EQ(c.read(c.text), c.expected) << c.what << ": " << c.text;
  }
}

TEST(RecordReader, TextMustHoldOneValueAndNothingElse) {
  // An empty expectation means success. Columns count bytes from 1 and point at the byte that
  // settles the fault: in `{"id":nul}` that is the brace at column 10, where the second l should
  // be. Input that ends early is reported at the last byte read, giving column 0 for empty text.
  // The byte order mark is not skipped, so it fails at column 1.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"id":"u1"}  )"
       "\n\t\r",
       ""},
      {R"({"id":"u1"} x)", "error trailing characters at line 1 column 13"},
      {R"({"id":"u1"}{})", "error trailing characters at line 1 column 12"},
      {"", "error EOF while parsing a value at line 1 column 0"},
      {"  \n ", "error EOF while parsing a value at line 2 column 1"},
      {R"({"id":"u1")", "error EOF while parsing an object at line 1 column 10"},
      {R"({"id":"u1)", "error EOF while parsing a string at line 1 column 9"},
      {R"({"id" "u1"})", "error expected `:` at line 1 column 10"},
      {R"({"id":"u1" "x":1})", "error expected `,` or `}` at line 1 column 14"},
      {R"({"id":"u1",})", "error key must be a string at line 1 column 12"},
      {R"({"id":nul})", "error expected value at line 1 column 10"},
      {R"({"id":"a\q"})", "error invalid escape at line 1 column 10"},
      {"{\"id\":\"a\tb\"}",
       "error control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {"{\"id\":\"a\xC3(\"}", "error invalid UTF-8 in a string at line 1 column 10"},
      {"\xEF\xBB\xBF{\"id\":\"u1\"}", "error expected value at line 1 column 1"},
  };
  for (const auto& [text, expected] : cases) {
    auto r = json::read<User>(text);
    // Success is turned into an empty string so that both outcomes fit one comparison; the value
    // itself is not checked here.
    EXPECT_EQ(r ? "" : "error " + r.error().message, expected) << text;
  }
}

// Read from text, a fault inside the value of one of the top object's
// members names that member; a fault between the members, in a key, or in a
// value that is no object names none.
TEST(RecordReader, AFaultInTextNamesTheTopMemberWhoseValueHoldsIt) {
  // 200 levels exceed the nesting limit of 128, so the parser gives up inside the value of "b".
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // The first element is a std::string because one row is put together at run time. Once the colon
  // is read, the value belongs to the member, so text ending right after `"b":` already names b.
  // With an array at the top there is no top member, and even a fault inside `{"a":1e309}` names
  // none.
  const std::pair<std::string, const char*> cases[] = {
      {R"({"since":null,"limit":1e309})", "limit"},
      {R"({"since":null,"limit":[{"x":-1e400}]})", "limit"},
      {R"({"a":1,"b":"\ud800"})", "b"},
      {R"({"a":1,"b":{"c":"\x"}})", "b"},
      {R"({"a":1,"b":)" + deep + "}", "b"},
      {R"({"a":1,"b":)", "b"},
      {R"({"a":[1,2] "b":1})", ""},
      {R"({"a":1,})", ""},
      {R"({"a":1,"b\q":1})", ""},
      {R"({"a":1}x)", ""},
      {R"([{"a":1e309}])", ""},
      {R"(1e309)", ""},
  };
  for (const auto& [text, member] : cases) {
    auto value = json::parse_value(text);
    // Calling error() on a std::expected that holds a value is undefined, so the test has to stop
    // here if the text was accepted.
    ASSERT_FALSE(value) << text;
    EXPECT_EQ(value.error().member, member) << text << ": " << value.error().message;
  }
  // A record read from text names the member too; a fault of the record as a
  // whole (a missing field) names none.
  auto user = json::read<User>(R"({"email":"a@b","id":7})");
  // The 7 lies inside the value of id and so names it, whereas the missing id below is noticed
  // only when the whole object has ended.
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().member, "id");
  user = json::read<User>(R"({"email":"a@b"})");
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().member, "") << user.error().message;
}

TEST(RecordReader, NoMessageQuotesAStringOfTheInput) {
  const char* secret = "tok-5ecret";
  // The marker appears as a bare string, a value, a key, trailing text and inside broken strings,
  // so that both syntax faults and type faults are provoked around it.
  const std::string texts[] = {
      R"("tok-5ecret")",
      R"({"id":"u1","email":{"tok-5ecret":1}} )",
      R"({"user":"tok-5ecret"})",
      R"({"id":"u1"} "tok-5ecret")",
      R"({"id":"tok-5ecret)",
      "{\"id\":\"tok-5ecret\x01\"}",
      "{\"id\":\"tok-5ecret\\x\"}",
      "{\"id\":\"tok-5ecret\xFF\"}",
      R"({"id":"tok-5ecret" x})",
      R"({"tok-5ecret" 1})",
  };
  for (const auto& text : texts) {
    std::string messages;
    // Each reader expects a different shape, so one text can fail in several ways. None of the
    // texts is an integer, so the third reader refuses them all, even where the others accept the
    // text.
    if (auto r = json::read<Session>(text); !r) messages += r.error().message + "|";
    if (auto r = json::read<User>(text); !r) messages += r.error().message + "|";
    if (auto r = json::read<int64_t>(text); !r) messages += r.error().message + "|";
    if (auto r = json::parse_value(text); !r) messages += r.error().message + "|";
    // Without this check the search below would pass trivially if nothing had failed.
    EXPECT_FALSE(messages.empty()) << text;
    // Searching for a part of the marker also catches a message that quotes it with its beginning
    // cut off.
    EXPECT_EQ(messages.find("5ecret"), std::string::npos) << messages;
  }
  // The parsed value takes a separate route to its message, which gives the kind of the value and
  // not its content.
  auto value = json::read_value<int64_t>(nlohmann::json(secret));
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().message, "invalid type: string, expected an integer");
}

// The way a number is written decides in text: 1e3 and 2.0 are floating point and refused even
// though their values are whole.
TEST(RecordReader, IntegersOnlyFromWholeNumbersInRange) {
  // The first two rows are the ends of the signed 64-bit range, and the next step beyond either
  // end is refused instead of wrapping. A leading zero ends the number, so "01" is the value 0
  // followed by trailing characters at column 2.
  const std::pair<const char*, const char*> cases[] = {
      {"9223372036854775807", "ok 9223372036854775807"},
      {"-9223372036854775808", "ok -9223372036854775808"},
      {"-0", "ok 0"},
      {"9223372036854775808",
       "error invalid value: integer `9223372036854775808` out of range, expected an integer at "
       "line 1 column 19"},
      // Beyond 64 bits the parser holds an integer as floating point; its
      // digits still make it an integer out of range.
      {"-9223372036854775809",
       "error invalid value: integer `-9223372036854775809` out of range, expected an integer "
       "at line 1 column 20"},
      {"100000000000000000000",
       "error invalid value: integer `100000000000000000000` out of range, expected an integer "
       "at line 1 column 21"},
      {"1e20", "error invalid type: floating point `1e20`, expected an integer at line 1 column 4"},
      {"2.0", "error invalid type: floating point `2.0`, expected an integer at line 1 column 3"},
      {"1e3", "error invalid type: floating point `1e3`, expected an integer at line 1 column 3"},
      {"\"3\"", "error invalid type: string, expected an integer at line 1 column 3"},
      {"true", "error invalid type: boolean `true`, expected an integer at line 1 column 4"},
      {"12x", "error trailing characters at line 1 column 3"},
      {"01", "error trailing characters at line 1 column 2"},
      {"1-", "error trailing characters at line 1 column 2"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(outcome<int64_t>(text), expected) << text;
  }
  // The unsigned type reaches twice as far, and -1 is refused instead of wrapping to the largest
  // value.
  EXPECT_EQ(outcome<uint64_t>("18446744073709551615"), "ok 18446744073709551615");
  EXPECT_EQ(outcome<uint64_t>("-1"),
            "error invalid value: integer `-1` out of range, expected a non-negative integer at "
            "line 1 column 2");
  // Types narrower than 64 bits name their range in the message. 4294967296 is the first value
  // past the 32-bit end.
  EXPECT_EQ(
      outcome<uint32_t>("4294967296"),
      "error invalid value: integer `4294967296` out of range, expected an integer from 0 to "
      "4294967295 at line 1 column 10");
  // Parsed values are command arguments: their numbers are never shown, and
  // one beyond 64 bits is known by its size alone.
  const std::pair<const char*, const char*> parsed[] = {
      {"2.0", "error invalid type: floating point, expected an integer"},
      {"1e3", "error invalid type: floating point, expected an integer"},
      {"9223372036854775808", "error invalid value: integer out of range, expected an integer"},
      {"18446744073709551615", "error invalid value: integer out of range, expected an integer"},
      {"18446744073709551616", "error invalid value: integer out of range, expected an integer"},
      {"100000000000000000000", "error invalid value: integer out of range, expected an integer"},
      {"-9223372036854775809", "error invalid value: integer out of range, expected an integer"},
      {"1e20", "error invalid value: integer out of range, expected an integer"},
      {"9223372036854775808.0", "error invalid type: floating point, expected an integer"},
  };
  // Once parsed, 1e20 and 100000000000000000000 are the same double, so both count as an integer
  // out of range, unlike 1e20 in text. 9223372036854775808.0 still counts as floating point,
  // because an integer of that size would have fitted in unsigned 64 bits and been held as one.
  for (const auto& [text, expected] : parsed) {
    EXPECT_EQ(value_outcome<int64_t>(text), expected) << text;
  }
  EXPECT_EQ(value_outcome<uint8_t>("256"),
            "error invalid value: integer out of range, expected an integer from 0 to 255");
  EXPECT_EQ(value_outcome<uint64_t>("100000000000000000000"),
            "error invalid value: integer out of range, expected a non-negative integer");
  // The optional hands the inner type's fault on unchanged and does not turn an unreadable number
  // into an empty value.
  EXPECT_EQ(value_outcome<std::optional<int64_t>>("100000000000000000000"),
            "error invalid value: integer out of range, expected an integer");
  // A double accepts what the integer types refuse for size; the digits come back in exponent
  // form.
  EXPECT_EQ(value_outcome<double>("100000000000000000000"), "ok 1e+20");
  EXPECT_EQ(value_outcome<std::string>("1234"), "error invalid type: integer, expected a string");
}

// A ticket as the till's commands take it: lists of records in a record.
struct ProbeLine {
  std::string product_id;
  // The 0 is only an initial value. Without a default option on its field, a line that lacks qty
  // is refused.
  int64_t qty = 0;
  std::optional<std::string> note;
};
// A missing lines is a fault, while extras may be missing or null. Both are lists, so that a path
// has to tell which of them holds the fault.
struct ProbeTicket {
  std::vector<ProbeLine> lines;
  std::optional<std::vector<ProbeLine>> extras;
};
constexpr auto json_record(json::of<ProbeLine>) {
  return json::record("ProbeLine", json::field("product_id", &ProbeLine::product_id),
                      json::field("qty", &ProbeLine::qty), json::field("note", &ProbeLine::note));
}
constexpr auto json_record(json::of<ProbeTicket>) {
  return json::record("ProbeTicket", json::field("lines", &ProbeTicket::lines),
                      json::field("extras", &ProbeTicket::extras));
}

TEST(RecordReader, AParsedValueNamesThePlaceOfItsFault) {
  // A path joins member names with dots and adds list indexes in brackets, counted from 0, so the
  // second line's qty is `lines[1].qty`. Positional input still yields member names: in the row
  // with two nested arrays the fault is at `extras[0]`, not `[1][0]`. A fault of a record as a
  // whole stops at that record.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"lines":[{"product_id":"a","qty":1},{"product_id":"b","qty":"2"}]})",
       "error invalid type: string, expected an integer at `lines[1].qty`"},
      {R"({"lines":[{"product_id":"a","qty":1},{"product_id":"b","qty":1e20}]})",
       "error invalid value: integer out of range, expected an integer at `lines[1].qty`"},
      {R"({"lines":[{"product_id":"a","qty":9223372036854775808}]})",
       "error invalid value: integer out of range, expected an integer at `lines[0].qty`"},
      // A record or list as a whole names itself.
      {R"({"lines":[{"product_id":"a","qty":1},{"product_id":"b"}]})",
       "error missing field `qty` at `lines[1]`"},
      {R"({"lines":[{"product_id":"a","qty":1},["b"]]})",
       "error invalid length 1, expected struct ProbeLine with 3 elements at `lines[1]`"},
      {R"({"lines":[["a",1,null,"x"]]})",
       "error invalid length 4, expected struct ProbeLine with 3 elements at `lines[0]`"},
      {R"({"lines":[["a","1"]]})",
       "error invalid type: string, expected an integer at `lines[0].qty`"},
      {R"({"lines":[{"product_id":"a","qty":1,"note":5}]})",
       "error invalid type: integer, expected a string at `lines[0].note`"},
      {R"({"lines":{"product_id":"a"}})",
       "error invalid type: object, expected an array at `lines`"},
      {R"({"lines":[7]})", "error invalid type: integer, expected struct ProbeLine at `lines[0]`"},
      {R"({"lines":[],"extras":[{"product_id":"a","qty":1},{"product_id":7,"qty":1}]})",
       "error invalid type: integer, expected a string at `extras[1].product_id`"},
      {R"([[{"product_id":"a","qty":1}],[{"qty":1}]])",
       "error missing field `product_id` at `extras[0]`"},
      // Faults of the value itself have no place to name.
      {R"({"extras":[]})", "error missing field `lines`"},
      {R"("lines")", "error invalid type: string, expected struct ProbeTicket"},
      // Skipped keys and free values leave no trace in the path.
      {R"({"colour":[{"x":1}],"lines":[{"qty":1}]})", "error missing field `product_id` at `lines[0]`"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(value_outcome<ProbeTicket>(text), expected) << text;
  }
  // A list read as the whole value starts its path at the index.
  EXPECT_EQ(value_outcome<std::vector<ProbeLine>>(R"([{"product_id":"a","qty":1},{"product_id":"b","qty":"2"}])"),
            "error invalid type: string, expected an integer at `[1].qty`");
}

// These readers take a whole text holding either null or one value. Surrounding whitespace is
// allowed, escapes are decoded, and null gives an empty optional, which is distinct from an error.
TEST(RecordReader, NullableReaders) {
  EXPECT_EQ(json::read_nullable_text(" \n null ").value(), std::nullopt);
  EXPECT_EQ(json::read_nullable_text(R"( "a\"b" )").value(), "a\"b");
  // The text ends in the middle of the word, so this is an early end of input and not an
  // unexpected character.
  EXPECT_EQ(json::read_nullable_text("nul").error().message,
            "EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(json::read_nullable_text("7").error().message,
            "invalid type: integer `7`, expected a string at line 1 column 1");
  EXPECT_EQ(json::read_nullable_integer("null").value(), std::nullopt);
  EXPECT_EQ(json::read_nullable_integer(" -42 ").value(), -42);
  // A fraction, a quoted number and a capitalised Null are all errors; none of them falls back to
  // an empty value.
  EXPECT_FALSE(json::read_nullable_integer("4.5"));
  EXPECT_FALSE(json::read_nullable_integer("\"4\""));
  EXPECT_FALSE(json::read_nullable_integer("Null"));
}

TEST(RecordReader, DeepNestingIsRefusedNotFollowed) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // 128 levels are the most that are accepted. With one more, the 129th opening bracket is
  // refused, hence column 129.
  EXPECT_TRUE(json::parse_value(nested(128)));
  EXPECT_EQ(json::parse_value(nested(129)).error().message,
            "recursion limit exceeded at line 1 column 129");
  // The limit holds for the value of an unknown key too. The object itself is one level, so 127
  // brackets fit and the 128th fails: 15 characters stand before the brackets, and 15 + 128 = 143.
  // The reader stops there and does not go through the remaining levels.
  EXPECT_EQ(json::read<User>(R"({"id":"u1","x":)" + nested(100000) + "}").error().message,
            "recursion limit exceeded at line 1 column 143");
}

// A record with every kind of member and option the layer offers.
struct Probe {
  std::string name;
  int64_t qty = 0;
  std::optional<int64_t> price_minor;
  bool on_account = false;
  std::optional<std::vector<std::string>> tags;
  // Holds whatever JSON is given, null included, but the key must be present: `"extra":null` is
  // accepted and a missing extra is a fault.
  nlohmann::json extra;
  int64_t even = 0;
  std::optional<std::string> note;
  uint64_t count = 0;
};

// Refuses anything but an even integer. The kind is tested first because get would throw on a
// string or an array. Comparing the remainder with 0 also catches negative odd numbers, whose
// remainder is -1.
std::expected<int64_t, std::string> read_even(const nlohmann::json& value) {
  if (!value.is_number_integer() || value.get<int64_t>() % 2 != 0) {
    // The reader knows neither position nor path; it returns just the wording, and the layer adds
    // the place afterwards.
    return std::unexpected(json::mismatch("invalid value", value, "an even integer"));
  }
  return value.get<int64_t>();
}

// The options differ in direction: default_when_missing concerns reading and leaves the initial
// value, so a missing even stays 0, while omit_when_absent concerns writing and drops the note key
// where the other empty optionals are written as null. The order of the nine fields is also the
// positional order.
constexpr auto json_record(json::of<Probe>) {
  return json::record("Probe", json::field("name", &Probe::name), json::field("qty", &Probe::qty),
                      json::field("price_minor", &Probe::price_minor),
                      json::field("on_account", &Probe::on_account, json::default_when_missing),
                      json::field("tags", &Probe::tags), json::field("extra", &Probe::extra),
                      json::field("even", &Probe::even, json::custom_reader<&read_even>,
                                  json::default_when_missing),
                      json::field("note", &Probe::note, json::omit_when_absent),
                      json::field("count", &Probe::count, json::default_when_missing));
}

TEST(RecordReader, FieldKindsAndOptions) {
  // The text, the outcome read from it, and the path that the same value,
  // already parsed, names in place of the position.
  const struct {
    const char* text;
    const char* expected;
    // Empty both for rows that succeed and for faults of the record as a whole. Otherwise it
    // starts with a space, because it replaces text that begins with one.
    const char* at;
  } cases[] = {
      {R"({"name":"a","qty":1,"extra":null})",
       R"(ok {"name":"a","qty":1,"price_minor":null,"on_account":false,"tags":null,"extra":null,"even":0,"count":0})",
       ""},
      {R"({"name":"a","qty":1,"extra":{"z":[1,{"b":2,"a":1}],"y":"s"},"tags":["t"],"note":"n",)"
       R"("on_account":true,"price_minor":-5,"even":4,"count":3})",
       R"(ok {"name":"a","qty":1,"price_minor":-5,"on_account":true,"tags":["t"],)"
       R"("extra":{"y":"s","z":[1,{"a":1,"b":2}]},"even":4,"note":"n","count":3})",
       ""},
      {R"({"name":"a","qty":1,"extra":1,"on_account":null})",
       "error invalid type: null, expected a boolean at line 1 column 47", " at `on_account`"},
      {R"({"name":"a","qty":1})", "error missing field `extra` at line 1 column 20", ""},
      {R"({"name":"a","qty":1,"extra":1,"even":3})",
       "error invalid value: integer `3`, expected an even integer at line 1 column 38",
       " at `even`"},
      {R"({"name":"a","qty":1,"extra":1,"even":[2]})",
       "error invalid value: array, expected an even integer at line 1 column 40", " at `even`"},
      {R"({"name":"a","qty":1,"extra":1,"count":-1})",
       "error invalid value: integer `-1` out of range, expected a non-negative integer at line "
       "1 column 40",
       " at `count`"},
      {R"({"name":"a","qty":1,"extra":1,"tags":["t",7]})",
       "error invalid type: integer `7`, expected a string at line 1 column 43", " at `tags[1]`"},
      {R"(["a",2,null,true,null,[{"k":1}]])",
       R"(ok {"name":"a","qty":2,"price_minor":null,"on_account":true,"tags":null,"extra":[{"k":1}],"even":0,"count":0})",
       ""},
      {R"(["a"])", "error invalid length 1, expected struct Probe with 9 elements at line 1 column 5",
       ""},
      {R"(["a","2"])", "error invalid type: string, expected an integer at line 1 column 8",
       " at `qty`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome<Probe>(c.text), c.expected) << c.text;
    // The same value, already parsed, reads alike: with the path of the
    // fault in place of the position, and a built-in type fault without the
    // number (parsed values are command arguments; custom readers word their
    // own faults).
    std::string want = c.expected;
    if (auto at = want.find(" at line "); at != std::string::npos) want.replace(at, want.npos, c.at);
    // Only the numbers in faults of built-in types are listed. The `3` must stay, because
    // read_even reports it in both forms. Requiring "integer" to stand before the number turns
    // "integer `7`, expected a string" into "integer, expected a string" and leaves other uses of
    // the digits alone.
    for (const char* number : {" `-1`", " `7`"}) {
      if (auto at = want.find(number); at != std::string::npos && want.find("integer") < at) {
        want.erase(at, std::string_view(number).size());
      }
    }
    EXPECT_EQ(value_outcome<Probe>(c.text), want) << c.text;
  }
}

// A custom reader handed a whole object (keys and all) fills its own member.
struct Priced {
  std::string id;
  int64_t price_minor = 0;
  // Stands behind the custom member to show that reading goes on at the right place after the
  // nested object has been consumed.
  int64_t after = 0;
};

// A value that is no object and an object without amount both end up at end(), so one comparison
// covers them. It has to come before amount is dereferenced.
std::expected<int64_t, std::string> read_price(const nlohmann::json& value) {
  auto amount = value.is_object() ? value.find("amount") : value.end();
  if (amount == value.end() || !amount->is_number_integer()) {
    // The whole value is passed on, not the amount, so an amount of "250" in quotes is reported as
    // "object, expected a price object".
    return std::unexpected(json::mismatch("invalid type", value, "a price object"));
  }
  return amount->get<int64_t>();
}

constexpr auto json_record(json::of<Priced>) {
  return json::record(
      "Priced", json::field("id", &Priced::id),
      json::field("price_minor", &Priced::price_minor, json::custom_reader<&read_price>),
      json::field("after", &Priced::after));
}

TEST(RecordReader, CustomReaderTakesAnObject) {
  // The nested object carries more than the reader needs, including a list of objects, and amount
  // is not its first key.
  const char* text =
      R"({"id":"p1","price_minor":{"currency":"UGX","amount":250,"tiers":[{"q":2}]},"after":3})";
  // The unary plus turns each lambda into a plain function pointer. Without it the two would have
  // different types and could not share one braced list. Text and parsed value then go through the
  // same checks.
  for (auto read :
       {+[](const char* t) { return json::read<Priced>(t); },
        +[](const char* t) { return json::read_value<Priced>(nlohmann::json::parse(t)); }}) {
    auto priced = read(text);
    ASSERT_TRUE(priced) << priced.error().message;
    EXPECT_EQ(priced->id, "p1");
    EXPECT_EQ(priced->price_minor, 250);
    EXPECT_EQ(priced->after, 3);
  }
  // The fault is raised once the nested object is complete, so the column is 41, its closing
  // brace, and not the place of the amount.
  EXPECT_EQ(
      json::read<Priced>(R"({"id":"p1","price_minor":{"amount":"250"},"after":3})").error().message,
      "invalid type: object, expected a price object at line 1 column 41");
}

TEST(RecordReader, ListsOfRecords) {
  // The second entry is positional and stops after three of four elements; the missing role is
  // left empty.
  auto lines =
      json::read<std::vector<BusinessSummary>>(R"( [{"id":"1","name":"a"},["2","b","UGX"]] )");
  ASSERT_TRUE(lines) << lines.error().message;
  ASSERT_EQ(lines->size(), 2u);
  // The extra parentheses are needed because the macro would otherwise split its arguments at the
  // commas inside the braces.
  EXPECT_EQ((*lines)[1], (BusinessSummary{"2", "b", "UGX", std::nullopt}));
  // The list ends at column 23, so the second bracket is trailing text even though the list before
  // it is complete.
  EXPECT_EQ(
      json::read<std::vector<BusinessSummary>>(R"([{"id":"1","name":"a"}] ])").error().message,
      "trailing characters at line 1 column 25");
  EXPECT_EQ(json::read<std::vector<BusinessSummary>>(R"({"id":"1"})").error().message,
            "invalid type: object, expected an array at line 1 column 1");
}

}  // namespace
}  // namespace qzt
