// The till's records: what the readers accept and refuse, the stored line
// lists, and the exact text of every writer.
#include "till/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qzt {
namespace {

// "ok <record written back>" or "error <message>".
template <class T>
std::string outcome(std::string_view text) {
  // Reading from text lets an error say where it happened: in the `1e2` case, column 27 is the
  // last character of the number. Only this route can quote a number as it was typed, because a
  // parsed value no longer holds its spelling.
  auto read = json::read<T>(text);
  if (!read) return "error " + read.error().message;
  // The result is the record written back, not the input, so a passing case checks reader and
  // writer together. Keys come out in the writer's order whatever order they came in.
  return "ok " + json::write(*read);
}

// The same for an already parsed value, as command arguments arrive.
template <class T>
std::string value_outcome(std::string_view text) {
  // The text is parsed before the reader sees it, so positions are gone and errors name the field
  // by its path instead, such as `lines[1].qty`. nlohmann's parse throws on malformed text, so
  // inputs given to this helper must be well-formed JSON.
  auto read = json::read_value<T>(nlohmann::json::parse(text));
  if (!read) return "error " + read.error().message;
  return "ok " + json::write(*read);
}

// One row of a reading table. Both helpers have the same signature for every record type, so a
// plain function pointer lets a single table mix types and both ways of reading.
struct ReadCase {
  const char* what;
  std::string (*read)(std::string_view);
  const char* input;
  // Includes the leading "ok " or "error ", so a case can't pass on matching text with the wrong
  // kind of result.
  const char* expected;
};

// Missing and null are not the same for every field. Nullable fields take either as none, `lines`
// refuses both, and on_account is false when missing but an error when null. Integers must be
// spelled as integers: 2.0 and 1e2 are refused although their values are whole, and
// 9223372036854775808 is one past the largest signed 64-bit value. Negative quantities and prices
// are accepted by the reader.
TEST(TillRecords, CommandRecordsReadByTheirRules) {
  // Arrays are read by position, in the order the writer uses. They may stop early once the
  // required fields are filled: `[[],"CASH"]` gives a ChargeRequest with six defaults, `[[]]`
  // still lacks its money location, and nine values are one too many. The length error names the
  // full field count, not the smallest accepted one. For payments, null and [] stay distinct and
  // are written back as they came.
  const ReadCase cases[] = {
      // CartLine: optional fields missing or null are none; unknown keys skipped.
      {"two keys", value_outcome<CartLine>, R"({"product_id":"A","qty":2})",
       R"(ok {"product_id":"A","qty":2,"unit_price_minor":null,"note":null})"},
      {"nulls", value_outcome<CartLine>,
       R"({"product_id":"A","qty":2,"unit_price_minor":null,"note":null,"colour":[1,{}]})",
       R"(ok {"product_id":"A","qty":2,"unit_price_minor":null,"note":null})"},
      {"all four", value_outcome<CartLine>,
       R"({"note":"cold","unit_price_minor":-5,"qty":-3,"product_id":"A"})",
       R"(ok {"product_id":"A","qty":-3,"unit_price_minor":-5,"note":"cold"})"},
      {"qty 2.0", value_outcome<CartLine>, R"({"product_id":"A","qty":2.0})",
       "error invalid type: floating point, expected an integer at `qty`"},
      {"qty 1e2", outcome<CartLine>, R"({"product_id":"A","qty":1e2})",
       "error invalid type: floating point `1e2`, expected an integer at line 1 column 27"},
      {"qty text", value_outcome<CartLine>, R"({"product_id":"A","qty":"2"})",
       "error invalid type: string, expected an integer at `qty`"},
      {"qty max", value_outcome<CartLine>, R"({"product_id":"A","qty":9223372036854775807})",
       R"(ok {"product_id":"A","qty":9223372036854775807,"unit_price_minor":null,"note":null})"},
      {"qty min", value_outcome<CartLine>, R"({"product_id":"A","qty":-9223372036854775808})",
       R"(ok {"product_id":"A","qty":-9223372036854775808,"unit_price_minor":null,"note":null})"},
      {"qty past max", value_outcome<CartLine>, R"({"product_id":"A","qty":9223372036854775808})",
       "error invalid value: integer out of range, expected an integer at `qty`"},
      {"no product", value_outcome<CartLine>, R"({"qty":1})", "error missing field `product_id`"},
      {"line as text", value_outcome<CartLine>, R"("A")",
       "error invalid type: string, expected struct CartLine"},
      {"line too short", value_outcome<CartLine>, R"(["A"])",
       "error invalid length 1, expected struct CartLine with 4 elements"},
      {"line as array", value_outcome<CartLine>, R"(["A",1,null,"x"])",
       R"(ok {"product_id":"A","qty":1,"unit_price_minor":null,"note":"x"})"},
      // PaymentLeg
      {"leg", value_outcome<PaymentLeg>, R"({"amount_minor":5,"money_location_id":"CASH"})",
       R"(ok {"money_location_id":"CASH","amount_minor":5})"},
      {"leg null amount", value_outcome<PaymentLeg>,
       R"({"money_location_id":"CASH","amount_minor":null})",
       "error invalid type: null, expected an integer at `amount_minor`"},
      {"leg as number", value_outcome<PaymentLeg>, "7",
       "error invalid type: integer, expected struct PaymentLeg"},
      {"leg too short", value_outcome<PaymentLeg>, R"(["CASH"])",
       "error invalid length 1, expected struct PaymentLeg with 2 elements"},
      // ChargeRequest
      {"request, two keys", value_outcome<ChargeRequest>,
       R"({"lines":[],"money_location_id":"CASH"})",
       R"(ok {"lines":[],"money_location_id":"CASH","customer_id":null,"customer_name":null,)"
       R"("tendered_minor":null,"payments":null,"on_account":false,"payment_ref":null})"},
      {"request, every key", value_outcome<ChargeRequest>,
       R"({"lines":[{"product_id":"A","qty":1}],"money_location_id":"CASH","customer_id":"c",)"
       R"("customer_name":"Ama","tendered_minor":100,"payments":[],"on_account":true,)"
       R"("payment_ref":"MP","extra":{"a":[1]}})",
       R"(ok {"lines":[{"product_id":"A","qty":1,"unit_price_minor":null,"note":null}],)"
       R"("money_location_id":"CASH","customer_id":"c","customer_name":"Ama",)"
       R"("tendered_minor":100,"payments":[],"on_account":true,"payment_ref":"MP"})"},
      {"payments null", value_outcome<ChargeRequest>,
       R"({"lines":[],"money_location_id":"CASH","payments":null})",
       R"(ok {"lines":[],"money_location_id":"CASH","customer_id":null,"customer_name":null,)"
       R"("tendered_minor":null,"payments":null,"on_account":false,"payment_ref":null})"},
      {"on_account null", value_outcome<ChargeRequest>,
       R"({"lines":[],"money_location_id":"CASH","on_account":null})",
       "error invalid type: null, expected a boolean at `on_account`"},
      {"on_account 1", value_outcome<ChargeRequest>,
       R"({"lines":[],"money_location_id":"CASH","on_account":1})",
       "error invalid type: integer, expected a boolean at `on_account`"},
      {"lines missing", value_outcome<ChargeRequest>, R"({"money_location_id":"CASH"})",
       "error missing field `lines`"},
      {"lines null", value_outcome<ChargeRequest>, R"({"lines":null,"money_location_id":"CASH"})",
       "error invalid type: null, expected an array at `lines`"},
      {"tender missing", value_outcome<ChargeRequest>, R"({"lines":[]})",
       "error missing field `money_location_id`"},
      {"a bad line inside", value_outcome<ChargeRequest>,
       R"({"lines":[{"product_id":"A","qty":1},{"product_id":"B","qty":1.5}],)"
       R"("money_location_id":"CASH"})",
       "error invalid type: floating point, expected an integer at `lines[1].qty`"},
      {"request as array of two", value_outcome<ChargeRequest>, R"([[],"CASH"])",
       R"(ok {"lines":[],"money_location_id":"CASH","customer_id":null,"customer_name":null,)"
       R"("tendered_minor":null,"payments":null,"on_account":false,"payment_ref":null})"},
      {"request as array of one", value_outcome<ChargeRequest>, R"([[]])",
       "error invalid length 1, expected struct ChargeRequest with 8 elements"},
      {"request as array of nine", value_outcome<ChargeRequest>,
       R"([[],"CASH",null,null,null,null,false,null,null])",
       "error invalid length 9, expected struct ChargeRequest with 8 elements"},
      {"request as text", value_outcome<ChargeRequest>, R"("CASH")",
       "error invalid type: string, expected struct ChargeRequest"},
  };
  // EXPECT carries on after a mismatch, so one run reports every failing row, and `what` tells
  // which row it was.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.what;
}

// Errors carry the name of the exact type, so CartLineOut and CartLine can be told apart. A wrong
// length is reported at the closing bracket, column 16 for `["A","Soda",1,2]`. The repeated `qty`
// is reported at column 31, the closing quote of the second key, so its value doesn't matter.
TEST(TillRecords, StoredRecordsNameThemselvesAndRefuseARepeatedKey) {
  // SaleLine needs its first five values and may lack the last four, so five pass and four fail.
  // The two writers treat none differently: SaleLine writes null, while CartLineOut drops the key,
  // so a null note that was read does not come back.
  const ReadCase cases[] = {
      {"sale line as null", outcome<SaleLine>, "null",
       "error invalid type: null, expected struct SaleLine at line 1 column 4"},
      {"sale line too short", outcome<SaleLine>, R"(["A","Soda",1,2])",
       "error invalid length 4, expected struct SaleLine with 9 elements at line 1 column 16"},
      {"sale line of five values", outcome<SaleLine>, R"(["A","Soda",1,2,2])",
       R"(ok {"product_id":"A","name":"Soda","qty":1,"unit_price_minor":2,)"
       R"("line_total_minor":2,"original_unit_price_minor":null,"note":null,"unit":null,)"
       R"("unit_scale":null})"},
      {"held line as true", outcome<CartLineOut>, "true",
       "error invalid type: boolean `true`, expected struct CartLineOut at line 1 column 4"},
      {"held line too short", outcome<CartLineOut>, R"(["A"])",
       "error invalid length 1, expected struct CartLineOut with 4 elements at line 1 column 5"},
      {"held line, repeated key", outcome<CartLineOut>, R"({"product_id":"A","qty":1,"qty":2})",
       "error duplicate field `qty` at line 1 column 31"},
      {"held line, null note", outcome<CartLineOut>, R"({"product_id":"A","qty":1,"note":null})",
       R"(ok {"product_id":"A","qty":1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.what;
}

TEST(TillRecords, AStoredLineListIsReadWholeOrNotAtAll) {
  // This line leaves out the four optional keys. The next one spells them all out, one of them as
  // null, and adds an unknown nested key, so the pair covers both forms of none.
  const std::string soda = R"({"product_id":"SODA","name":"Soda","qty":3,"unit_price_minor":1500,)"
                           R"("line_total_minor":4500})";
  // The figures fit a quantity in thousandths of the unit: 340 × 999 / 1000 = 339.66, which rounds
  // to 340.
  const std::string cheese =
      R"({"product_id":"CHEESE","name":"Cheese","qty":340,"unit_price_minor":999,)"
      R"("line_total_minor":340,"original_unit_price_minor":null,"note":"thin",)"
      R"("unit":"kg","unit_scale":1000,"later":{"x":[true]}})";
  // Space, tab, line feed and carriage return are the whitespace JSON allows, so they may surround
  // the list. A form feed is not, which is why the same kind of list followed by \f is among the
  // refused texts below.
  auto both = read_sale_lines(" \t\n[" + soda + "," + cheese + "]\r\n ");
  // Must be an ASSERT: the lines after it dereference the result. The error is only streamed when
  // the check fails, which is also the only time there is one.
  ASSERT_TRUE(both.has_value()) << both.error().message;
  EXPECT_EQ(
      *both,
      (std::vector<SaleLine>{
          {"SODA", "Soda", 3, 1500, 4500, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
          {"CHEESE", "Cheese", 340, 999, 340, std::nullopt, "thin", "kg", 1000}}));
  // Writing a list that was read normalises it: the unknown `later` key is gone, and the keys
  // missing from the first line are now explicit nulls.
  EXPECT_EQ(sale_lines_json(*both),
            R"([{"product_id":"SODA","name":"Soda","qty":3,"unit_price_minor":1500,)"
            R"("line_total_minor":4500,"original_unit_price_minor":null,"note":null,)"
            R"("unit":null,"unit_scale":null},)"
            R"({"product_id":"CHEESE","name":"Cheese","qty":340,"unit_price_minor":999,)"
            R"("line_total_minor":340,"original_unit_price_minor":null,"note":"thin",)"
            R"("unit":"kg","unit_scale":1000}])");
  // An empty list is a valid one. Since stored_sale_lines answers the same for a text it can't
  // read, only read_sale_lines can tell the two apart.
  EXPECT_EQ(stored_sale_lines("[]"), std::vector<SaleLine>{});

  // Several of these start with a good line, of which nothing may survive: a later line lacks its
  // total, a later qty is text, or something follows the closing bracket. The rest are a repeated
  // key, a line outside a list, empty text, and null, which does not count as an empty list.
  const std::string unreadable[] = {
      "[" + soda + R"(,{"product_id":"A","name":"B","qty":1,"unit_price_minor":1}])",
      R"([{"product_id":"A","product_id":"A","name":"B","qty":1,"unit_price_minor":1,)"
      R"("line_total_minor":1}])",
      "[" + soda + "]x",
      "[" + soda + "]\f",
      soda,
      "",
      "null",
      "[" + soda +
          R"(,{"product_id":"A","name":"B","qty":"1","unit_price_minor":1,)"
          R"("line_total_minor":1}])",
  };
  for (const auto& text : unreadable) {
    EXPECT_FALSE(read_sale_lines(text).has_value()) << text;
    // The stored_ form turns the failure into an empty list, so its callers handle no error but
    // also get no reason.
    EXPECT_EQ(stored_sale_lines(text), std::vector<SaleLine>{}) << text;
  }

  // Object and array forms may be mixed within one list.
  auto held = read_cart_lines_out(R"([{"product_id":"A","qty":2},["B",1,500,"no ice"]])");
  ASSERT_TRUE(held.has_value()) << held.error().message;
  // Absent price and note are left out rather than written as null, unlike in sale lines.
  EXPECT_EQ(cart_lines_out_json(*held),
            R"([{"product_id":"A","qty":2},)"
            R"({"product_id":"B","qty":1,"unit_price_minor":500,"note":"no ice"}])");
  // The only line has no qty, so the held list follows the same rule as sale lines: empty as a
  // whole.
  EXPECT_EQ(stored_cart_lines_out(R"([{"product_id":"A"}])"), std::vector<CartLineOut>{});
}

TEST(TillRecords, TextsAreWrittenWithOnlyTheNeededEscapes) {
  SaleLine line{"p\"1\\",
                "Caf\u00e9 \x7f\x01\b\t\n\f\r\x1f",
                1,
                2,
                2,
                std::nullopt,
                "\xe2\x80\x8b",
                std::nullopt,
                std::nullopt};
  EXPECT_EQ(json::write(line),
            "{\"product_id\":\"p\\\"1\\\\\",\"name\":\"Caf\u00e9 \x7f\\u0001\\b\\t\\n\\f\\r"
            "\\u001f\",\"qty\":1,\"unit_price_minor\":2,\"line_total_minor\":2,"
            "\"original_unit_price_minor\":null,\"note\":\"\xe2\x80\x8b\",\"unit\":null,"
            "\"unit_scale\":null}");
}

TEST(TillRecords, AnswersCarryEveryKeyInOrder) {
  // Optional fields not set below stay none and must appear as null, so a reader of the answer
  // finds the same keys for every sale.
  Sale sale;
  sale.client_ref = "dsk-1";
  sale.provisional_no = "P-0001";
  sale.status = "synced";
  sale.money_location_id = "CASH";
  sale.money_location_label = "Cash";
  sale.currency = "UGX";
  // Negative although the one line totals +4500: the writer copies the figures and does not check
  // them against each other.
  sale.total_minor = -4500;
  sale.lines = {
      {"SODA", "Soda", 3, 1500, 4500, std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
  // nlohmann's default object keeps its keys sorted, so the order given here is lost. Capitals
  // sort before small letters, so Z comes first, then fdn and qr, and inside fdn the a comes
  // before z.
  sale.fiscal = nlohmann::json::parse(R"({"qr":"x","fdn":{"z":1,"a":2},"Z":null})");
  sale.created_at = "2024-01-31T12:00:00.000Z";
  sale.rounding_minor = 25;
  EXPECT_EQ(json::write(sale),
            R"({"client_ref":"dsk-1","provisional_no":"P-0001","receipt_no":null,)"
            R"("status":"synced","error":null,"money_location_id":"CASH",)"
            R"("money_location_label":"Cash","customer_name":null,"currency":"UGX",)"
            R"("total_minor":-4500,"tendered_minor":null,"change_minor":null,)"
            R"("lines":[{"product_id":"SODA","name":"Soda","qty":3,"unit_price_minor":1500,)"
            R"("line_total_minor":4500,"original_unit_price_minor":null,"note":null,)"
            R"("unit":null,"unit_scale":null}],)"
            R"("fiscal":{"Z":null,"fdn":{"a":2,"z":1},"qr":"x"},)"
            R"("created_at":"2024-01-31T12:00:00.000Z","transaction_id":null,)"
            R"("returned_at":null,"return_reason":null,"rounding_minor":25})");

  // The second line's price is 0, which must be written: only none drops the key. The held sale
  // itself writes its missing customer_name as null, so the two levels of this record follow
  // different rules.
  const HeldSale held{"hold-1",
                      "Table 4",
                      std::nullopt,
                      {{"A", 2, std::nullopt, std::nullopt}, {"B", 1, 0, std::nullopt}},
                      8000,
                      "UGX",
                      "2024-01-31T12:00:00.000Z"};
  EXPECT_EQ(json::write(held), R"({"id":"hold-1","label":"Table 4","customer_name":null,)"
                               R"("lines":[{"product_id":"A","qty":2},{"product_id":"B","qty":1,)"
                               R"("unit_price_minor":0}],"total_minor":8000,"currency":"UGX",)"
                               R"("created_at":"2024-01-31T12:00:00.000Z"})");

  // The values are matched to fields by position, and many neighbours are strings, so a swapped
  // pair would still compile. The written text below is what would show it.
  const PendingMoney pending{"pm-1",   "dsk-1",      4500,  "UGX",
                             "CASH",   "Soda x3",    "Ama", "2024-01-31T12:00:00.000Z",
                             "queued", {{"SODA", 3}}};
  // Written as a list, which puts the record in an array. Its own lines carry just product_id and
  // qty.
  EXPECT_EQ(json::write(std::vector<PendingMoney>{pending}),
            R"([{"id":"pm-1","client_ref":"dsk-1","amount_minor":4500,"currency":"UGX",)"
            R"("money_location_id":"CASH","note":"Soda x3","customer_name":"Ama",)"
            R"("created_at":"2024-01-31T12:00:00.000Z","status":"queued",)"
            R"("lines":[{"product_id":"SODA","qty":3}]}])");
}

}  // namespace
}  // namespace qzt
