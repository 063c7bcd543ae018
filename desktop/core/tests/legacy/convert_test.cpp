// The old version's lines in the till's forms, held-ticket totals and printer
// ports.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "json/json_text.h"
#include "legacy/import.h"
#include "legacy/lines.h"

namespace qzt {
namespace {

using nlohmann::json;

// The unit price is the total divided by the quantity, cut towards zero: 1000 / 3 gives 333 and
// -10 / 3 gives -3. With a quantity of zero or less there is no division and the unit price is the
// total, so -900 for -2 stays -900, and the smallest int64 in both places cannot overflow. A name
// that is missing or no text becomes "Item", but an empty one stays empty. A quantity that is no
// integer counts as 1, and a total outside int64 as 0.
TEST(ConvertSaleLine, FillsTheFiveMembersWithTheirDefaults) {
  struct Case {
    const char* old_line;
    const char* line;
  };
  const Case cases[] = {
      {R"({"product_id":"p-1","name":"Soda","qty":3,"total":1000})",
       R"({"line_total_minor":1000,"name":"Soda","product_id":"p-1","qty":3,"unit_price_minor":333})"},
      // qty 0: the unit price is the total itself.
      {R"({"product_id":"p-1","name":"Soda","qty":0,"total":700})",
       R"({"line_total_minor":700,"name":"Soda","product_id":"p-1","qty":0,"unit_price_minor":700})"},
      {R"({"product_id":"p-1","qty":-2,"total":-900})",
       R"({"line_total_minor":-900,"name":"Item","product_id":"p-1","qty":-2,"unit_price_minor":-900})"},
      // No qty: 1; total_minor alone is the total.
      {R"({"product_id":"p-1","name":"Soda","total_minor":500})",
       R"({"line_total_minor":500,"name":"Soda","product_id":"p-1","qty":1,"unit_price_minor":500})"},
      // A present total that is no integer gives 0; total_minor is not looked at.
      {R"({"name":"","total":12.5,"total_minor":500,"qty":2})",
       R"({"line_total_minor":0,"name":"","product_id":"","qty":2,"unit_price_minor":0})"},
      {R"({"product_id":7,"name":null,"qty":"3","total":9223372036854775808})",
       R"({"line_total_minor":0,"name":"Item","product_id":"","qty":1,"unit_price_minor":0})"},
      {R"({"qty":-9223372036854775808,"total":-9223372036854775808})",
       R"({"line_total_minor":-9223372036854775808,"name":"Item","product_id":"","qty":-9223372036854775808,"unit_price_minor":-9223372036854775808})"},
      {R"({"qty":3,"total":-10})",
       R"({"line_total_minor":-10,"name":"Item","product_id":"","qty":3,"unit_price_minor":-3})"},
      // Not an object: still one line.
      {R"("Soda x3")",
       R"({"line_total_minor":0,"name":"Item","product_id":"","qty":1,"unit_price_minor":0})"},
      {"null",
       R"({"line_total_minor":0,"name":"Item","product_id":"","qty":1,"unit_price_minor":0})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_text(convert_sale_line(json::parse(c.old_line))), c.line) << c.old_line;
  }
}

// Only the product id decides whether a line is kept: it must be a text, and an empty one will do.
// The quantity is carried over even when it is zero or negative, and is 1 when missing. Other
// members, such as the price and the note, are dropped.
TEST(ConvertHeldLine, KeepsTextProductIdsWithTheirQuantity) {
  struct Case {
    const char* old_line;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {R"({"product_id":"p-1","qty":2,"unit_price_minor":500,"note":"no ice"})",
       R"({"product_id":"p-1","qty":2})"},
      {R"({"product_id":"p-1","qty":0})", R"({"product_id":"p-1","qty":0})"},
      {R"({"product_id":"p-1","qty":-3})", R"({"product_id":"p-1","qty":-3})"},
      {R"({"product_id":"p-1","qty":1.5})", R"({"product_id":"p-1","qty":1})"},
      {R"({"product_id":"p-1"})", R"({"product_id":"p-1","qty":1})"},
      {R"({"product_id":"","qty":4})", R"({"product_id":"","qty":4})"},
      {R"({"product_id":5,"qty":1})", std::nullopt},
      {R"({"qty":1})", std::nullopt},
      {R"(["p-1",1])", std::nullopt},
  };
  for (const Case& c : cases) {
    auto line = convert_held_line(json::parse(c.old_line));
    // A refused line has no JSON text, so the result is mapped to an optional string first; that
    // lets refused and kept lines share one comparison.
    EXPECT_EQ(line ? std::optional<std::string>(json_text(*line)) : std::nullopt, c.line)
        << c.old_line;
  }
}

// The total is worked out from the old lines, not from the converted ones: the second line of the
// first case has a numeric product id, which `convert_held_line` refuses, yet its 300 is added to
// 500 x 2 for 1300. A price that is no integer adds nothing. A skipped term does not end the sum:
// in the last long case max + 1 is passed over and -2 is still added, giving max - 2.
TEST(HeldLinesTotal, SumsPriceTimesQuantityAndSkipsTermsOutsideTheRange) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* lines;
    int64_t total;
  };
  const Case cases[] = {
      {R"([{"unit_price_minor":500,"qty":2},{"product_id":5,"unit_price_minor":300,"qty":1}])",
       1300},
      {R"([{"unit_price_minor":500}])", 500},            // no qty counts once
      {R"([{"unit_price_minor":500,"qty":"2"}])", 500},  // nor does a text
      {R"([{"unit_price_minor":500,"qty":2.5}])", 500},  // nor a fraction
      {R"([{"unit_price_minor":"500","qty":2},{"unit_price_minor":1.5,"qty":2}])", 0},
      {R"([{"unit_price_minor":500,"qty":-2}])", -1000},
      {R"([{"unit_price_minor":4611686018427387904,"qty":2},{"unit_price_minor":7,"qty":1}])",
       7},  // 2^62 x 2 leaves the range
      {R"([{"unit_price_minor":9223372036854775807,"qty":1},{"unit_price_minor":1,"qty":1},)"
       R"({"unit_price_minor":-2,"qty":1}])",
       kMax - 2},  // the sum would pass the top: that term is skipped
      {R"([])", 0},
      {R"({"unit_price_minor":500})", 0},
      {"null", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(held_lines_total(json::parse(c.lines)), c.total) << c.lines;
  }
}

// The result must fit a uint16_t, so 65535 is the last value taken and 65536 gives nullopt instead
// of wrapping to 0. Leading zeros do not count against the length, but a space on either side, a
// second plus or a letter among the digits refuses the whole text. Port 0 is accepted here as a
// number.
TEST(ParsePrinterPort, TakesDigitsWithAnOptionalPlusUpTo65535) {
  struct Case {
    const char* text;
    std::optional<uint16_t> port;
  };
  const Case cases[] = {
      {"9101", 9101},
      {"+9101", 9101},
      {"0", 0},
      {"65535", 65535},
      {"009100", 9100},
      {"65536", std::nullopt},
      {"70000", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {" 9100", std::nullopt},
      {"9100 ", std::nullopt},
      {"++9100", std::nullopt},
      {"91a0", std::nullopt},
      {"\xd9\xa9", std::nullopt},  // an Arabic-Indic digit is no ASCII digit
  };
  for (const Case& c : cases) EXPECT_EQ(parse_printer_port(c.text), c.port) << c.text;
}

}  // namespace
}  // namespace qzt
