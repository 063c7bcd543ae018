// The record layer's newer member forms: numbers as double, a second key for
// a field, enums as strings and variants tagged by a key.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "json/json.h"
#include "support/json_outcome.h"

namespace qzt {
namespace {

using test::outcome;
using test::value_outcome;

// The initial values do not make a member optional: qty and total_minor are required because their
// fields carry no default option, while weight may be missing and then stays empty.
struct Line {
  double qty = 0;
  int64_t total_minor = 0;
  std::optional<double> weight;
};

// The order of the fields fixes both the written order and the meaning of a positional array, so
// "[1.5,7]" fills qty and then total_minor. The alias is accepted on reading only; output and
// messages use `total_minor` even when the text said "total".
constexpr auto json_record(json::of<Line>) {
  return json::record("Line", json::field("qty", &Line::qty),
                      json::field("total_minor", &Line::total_minor).alias("total"),
                      json::field("weight", &Line::weight));
}

// A double takes whole numbers too and is written back with a fraction or exponent, so 2 returns
// as 2.0. Integer members are stricter: 5.0 and 5e2 are refused although their values are whole.
TEST(RecordForms, DoublesTakeEveryNumberAndAliasesShareTheirField) {
  // The columns show when a fault is noticed. A number out of range is reported at its last digit,
  // a missing field at the closing brace (column 9 of `{"qty":1}`), and a duplicate at the closing
  // quote of the second key, before its value is read. Key and alias count as one field, so either
  // order of the two is a duplicate.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"qty":2,"total_minor":5})", R"(ok {"qty":2.0,"total_minor":5,"weight":null})"},
      {R"({"qty":-0.25,"total":5})", R"(ok {"qty":-0.25,"total_minor":5,"weight":null})"},
      {R"({"qty":-0.0,"total":5,"weight":1e-3})",
       R"(ok {"qty":-0.0,"total_minor":5,"weight":0.001})"},
      {R"({"qty":18446744073709551615,"total":0})",
       R"(ok {"qty":1.8446744073709552e+19,"total_minor":0,"weight":null})"},
      {R"({"qty":123456789012345678901234567890,"total":0})",
       R"(ok {"qty":1.2345678901234568e+29,"total_minor":0,"weight":null})"},
      {R"({"qty":1e400,"total":5})", "error number out of range at line 1 column 12"},
      {R"({"qty":1,"total":5,"weight":-1e400})", "error number out of range at line 1 column 34"},
      {R"({"qty":"2","total":5})",
       "error invalid type: string, expected a number at line 1 column 10"},
      {R"({"qty":null,"total":5})",
       "error invalid type: null, expected a number at line 1 column 11"},
      {R"({"qty":1,"total":5.0})",
       "error invalid type: floating point `5.0`, expected an integer at line 1 column 20"},
      {R"({"qty":1,"total":5e2})",
       "error invalid type: floating point `5e2`, expected an integer at line 1 column 20"},
      {R"({"qty":1})", "error missing field `total_minor` at line 1 column 9"},
      {R"({"qty":1,"total":5,"total_minor":5})",
       "error duplicate field `total_minor` at line 1 column 32"},
      {R"({"total_minor":5,"qty":1,"total":5})",
       "error duplicate field `total_minor` at line 1 column 32"},
      {R"({"qty":1,"total":5,"total":6})",
       "error duplicate field `total_minor` at line 1 column 26"},
      {R"({"qty":1,"Total":5})", "error missing field `total_minor` at line 1 column 19"},
      {"[1.5,7]", R"(ok {"qty":1.5,"total_minor":7,"weight":null})"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(outcome<Line>(text), expected) << text;
  }
  // The same rules hold for a value that is already parsed, but there is no text position left, so
  // a fault names the member's path instead.
  EXPECT_EQ(value_outcome<Line>(R"({"qty":3,"total":1})"),
            R"(ok {"qty":3.0,"total_minor":1,"weight":null})");
  EXPECT_EQ(value_outcome<Line>(R"({"qty":true,"total":1})"),
            "error invalid type: boolean `true`, expected a number at `qty`");
}

// A variant whose alternatives hold records, lists and another variant.
struct Red {};
struct Blue {
  int64_t depth = 0;
};
using Colour = std::variant<Red, Blue>;

struct Inner {
  int64_t n = 0;
  std::optional<std::string> note;
};
// The 1 given to weight is what a reader sees when the key is missing, since default_when_missing
// leaves the initial value in place; the cases expect "weight":1.0.
struct Alpha {
  Inner inner;
  std::vector<int64_t> list;
  double weight = 1;
};
// A missing colour and a null colour both give an empty optional, and both are written back as
// null.
struct Beta {
  std::optional<Colour> colour;
};
using Shape = std::variant<Alpha, Beta>;

constexpr auto json_record(json::of<Red>) { return json::record("Red"); }
constexpr auto json_record(json::of<Blue>) {
  return json::record("Blue", json::field("depth", &Blue::depth));
}
// The names after the tag key pair with the variant's alternatives by position: "red" is Red and
// "blue" is Blue. Reordering one list without the other would read objects into the wrong type.
constexpr auto json_record(json::of<Colour>) {
  return json::tagged("Colour", "kind", "red", "blue");
}
constexpr auto json_record(json::of<Inner>) {
  return json::record("Inner", json::field("n", &Inner::n), json::field("note", &Inner::note));
}
// Only inner is required. A missing list becomes [] and a missing weight keeps 1, which is why
// `["alpha",{"n":7}]` would need no further elements while `["alpha"]` is refused.
constexpr auto json_record(json::of<Alpha>) {
  return json::record("Alpha", json::field("inner", &Alpha::inner),
                      json::field("list", &Alpha::list, json::empty_when_missing),
                      json::field("weight", &Alpha::weight, json::default_when_missing));
}
constexpr auto json_record(json::of<Beta>) {
  return json::record("Beta", json::field("colour", &Beta::colour));
}
// Shape and Colour share the tag key "kind". They do not clash, because each object is matched
// against its own tag and not one found in a nested or skipped value.
constexpr auto json_record(json::of<Shape>) {
  return json::tagged("Shape", "kind", "alpha", "beta");
}

// The tag may come first, last or between other members, yet it is written first. In the array
// form it must be the first element, and the rest is read as the chosen record's positional form.
TEST(RecordForms, TaggedVariantsReadWhereverTheTagStands) {
  // Length messages leave the tag out: `["alpha"]` has length 0 and `["alpha",{"n":1},[],1,2]` has
  // length 4. For an object the column is that of the outermost closing brace, so the repeated "n"
  // in the first fault is reported at column 38, the end of the text, and not at the key.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"kind":"alpha","inner":{"n":1}})",
       R"(ok {"kind":"alpha","inner":{"n":1,"note":null},"list":[],"weight":1.0})"},
      {R"({"inner":{"note":"x","n":-2},"list":[3,4],"weight":0.5,"kind":"alpha"})",
       R"(ok {"kind":"alpha","inner":{"n":-2,"note":"x"},"list":[3,4],"weight":0.5})"},
      {R"({"x":{"kind":"beta","y":[{"kind":1}]},"kind":"beta","colour":{"depth":3,"kind":"blue"}})",
       R"(ok {"kind":"beta","colour":{"kind":"blue","depth":3}})"},
      {R"({"kind":"beta","colour":{"kind":"red"}})",
       R"(ok {"kind":"beta","colour":{"kind":"red"}})"},
      {R"({"kind":"beta","colour":null})", R"(ok {"kind":"beta","colour":null})"},
      {R"(["alpha",{"n":7},[1]])",
       R"(ok {"kind":"alpha","inner":{"n":7,"note":null},"list":[1],"weight":1.0})"},
      {R"(["beta",["blue",2]])", R"(ok {"kind":"beta","colour":{"kind":"blue","depth":2}})"},
      {R"(["beta"])", R"(ok {"kind":"beta","colour":null})"},
      // Faults inside the object are found when it ends, at every depth.
      {R"({"kind":"alpha","inner":{"n":1,"n":2}})",
       "error duplicate field `n` at line 1 column 38"},
      {R"({"kind":"beta","colour":{"kind":"red","kind":"red"}})",
       "error duplicate field `kind` at line 1 column 52"},
      {R"({"kind":"alpha","inner":{"n":1.5}})",
       "error invalid type: floating point `1.5`, expected an integer at line 1 column 33"},
      {R"({"kind":"alpha","inner":{"n":1},"list":{"a":1}})",
       "error invalid type: object, expected an array at line 1 column 47"},
      {R"({"kind":"beta","colour":{"kind":"green"}})",
       "error unknown variant, expected `red` or `blue` at line 1 column 41"},
      {R"({"kind":["alpha"],"inner":{"n":1}})",
       "error invalid type: array, expected a variant of enum Shape at line 1 column 34"},
      {R"({"kind":null})",
       "error invalid type: null, expected a variant of enum Shape at line 1 column 13"},
      {R"({"kind":"alpha"})", "error missing field `inner` at line 1 column 16"},
      {R"(["alpha"])",
       "error invalid length 0, expected struct Alpha with 3 elements at line 1 column 9"},
      {R"(["alpha",{"n":1},[],1,2])",
       "error invalid length 4, expected struct Alpha with 3 elements at line 1 column 24"},
      {R"([{"kind":"alpha"}])",
       "error invalid type: object, expected a variant of enum Shape at line 1 column 2"},
      {R"({"kind":"beta"} x)", "error trailing characters at line 1 column 17"},
      {R"({"kind":"beta","colour":{"kind":"red"},"z":1.25} )",
       R"(ok {"kind":"beta","colour":{"kind":"red"}})"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(outcome<Shape>(text), expected) << text;
  }
  // The three entries use the tag first, the tag last and the positional form, to show that the
  // forms can be mixed in one list.
  auto list = json::read<std::vector<Shape>>(
      R"([{"kind":"beta"},{"inner":{"n":1},"kind":"alpha"},["beta",{"kind":"red"}]])");
  // This must stop the test on failure, because the lines below dereference the list.
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ(std::get<Alpha>((*list)[1]).inner.n, 1);
  EXPECT_TRUE(std::holds_alternative<Red>(*std::get<Beta>((*list)[2]).colour));
  // Already parsed values take the same road.
  EXPECT_EQ(value_outcome<Shape>(R"({"colour":{"depth":1,"kind":"blue"},"kind":"beta"})"),
            R"(ok {"kind":"beta","colour":{"kind":"blue","depth":1}})");
  // The path follows the members and adds no step for the variant or its tag. The next check ends
  // at `[1].inner`, the record that lacks n, not at the absent member.
  EXPECT_EQ(value_outcome<Shape>(R"({"kind":"alpha","inner":{"n":"1"}})"),
            "error invalid type: string, expected an integer at `inner.n`");
  EXPECT_EQ(value_outcome<std::vector<Shape>>(R"([{"kind":"beta"},{"kind":"alpha","inner":{}}])"),
            "error missing field `n` at `[1].inner`");
}

}  // namespace
}  // namespace qzt
