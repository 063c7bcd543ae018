/*
 * Reads small JSON texts as the print records and compares one string per text: "ok " followed by
 * the record written back as compact JSON, or "error " followed by the message. An accepted text
 * therefore checks the reader and the writer together, with absent fields filled in and the keys
 * in the record's own order. Both forms of a record are tried, the object with named fields and
 * the array that gives them by position. The expected errors include line and column, so editing
 * an input, even by one character, can move the number expected beside it.
 */
#include <gtest/gtest.h>

#include <string>

#include "print/docket.h"
#include "print/receipt.h"
#include "print/shift_report.h"
#include "support/json_outcome.h"

namespace qzt {
namespace {

using test::outcome;

// Two kinds of absent field are told apart here. One that defaults to null, such as customer_name,
// also takes a written null; one with another default, such as rounding_minor (0) or kick_drawer
// (false), may be left out but refuses null. The name total is read as total_minor, so a line that
// gives both is a duplicate even when the two values agree. Amounts must be written as integers:
// 5.0 and 5e2 are refused although their values are whole, while qty takes 2 and writes it back as
// 2.0.
TEST(PrintRecords, ReceiptAndItsParts) {
  const struct {
    // Each row carries its own reader, since the instantiations of outcome share this signature
    // whatever record they read. That lets a single table mix lines, receipts, templates and job
    // options.
    std::string (*read)(std::string_view);
    const char* text;
    // The column is that of the last character read when the error was found. For the line with
    // both total and total_minor it is 50, the closing quote of the second key, so the repeated
    // value is never reached; for a missing field it is the closing brace, as only there is the
    // absence certain.
    const char* expected;
  } cases[] = {
      {outcome<ReceiptLine>, R"({"name":"Sugar","qty":2,"total":3000})",
       R"(ok {"name":"Sugar","qty":2.0,"qty_label":null,"total_minor":3000})"},
      {outcome<ReceiptLine>, R"({"name":"Rice","qty":1.5,"qty_label":"1.5 kg","total_minor":-7})",
       R"(ok {"name":"Rice","qty":1.5,"qty_label":"1.5 kg","total_minor":-7})"},
      {outcome<ReceiptLine>, R"({"name":"Sugar","qty":2,"total":3000,"total_minor":3000})",
       "error duplicate field `total_minor` at line 1 column 50"},
      {outcome<ReceiptLine>, R"({"name":"Sugar","qty":1e400,"total":1})",
       "error number out of range at line 1 column 27"},
      {outcome<ReceiptLine>, R"({"name":"Sugar","qty":"2","total":1})",
       "error invalid type: string, expected a number at line 1 column 25"},
      {outcome<ReceiptLine>, R"({"name":"Sugar","qty":2,"total":5.0})",
       "error invalid type: floating point `5.0`, expected an integer at line 1 column 35"},
      {outcome<ReceiptLine>, R"({"name":"Sugar","qty":2})",
       "error missing field `total_minor` at line 1 column 24"},
      {outcome<ReceiptLine>, R"(["Salt",0.25,null,500])",
       R"(ok {"name":"Salt","qty":0.25,"qty_label":null,"total_minor":500})"},
      {outcome<Receipt>,
       R"({"receipt_no":"P-0001","printed_at":"t","currency":"UGX","lines":[],"total_minor":0})",
       R"(ok {"receipt_no":"P-0001","printed_at":"t","customer_name":null,"currency":"UGX",)"
       R"("lines":[],"total_minor":0,"fiscal":null,"rounding_minor":0})"},
      {outcome<Receipt>, R"({"receipt_no":"1","printed_at":"t","currency":"UGX","total_minor":0})",
       "error missing field `lines` at line 1 column 68"},
      {outcome<Receipt>,
       R"({"receipt_no":"1","printed_at":"t","currency":"UGX","lines":[],"total_minor":0,"rounding_minor":null})",
       "error invalid type: null, expected an integer at line 1 column 100"},
      {outcome<Receipt>,
       R"({"receipt_no":"1","printed_at":"t","currency":"UGX","lines":[],"total_minor":5e2})",
       "error invalid type: floating point `5e2`, expected an integer at line 1 column 80"},
      {outcome<Receipt>,
       R"({"receipt_no":"1","printed_at":"t","currency":"UGX","lines":[],"total_minor":0,"fiscal":{}})",
       R"(ok {"receipt_no":"1","printed_at":"t","customer_name":null,"currency":"UGX","lines":[],)"
       R"("total_minor":0,"fiscal":{"fiscal_number":null,"antifake_code":null,"status":null,)"
       R"("qr":null},"rounding_minor":0})"},
      {outcome<Receipt>, R"(["1","t",null,"KES",[["Tea",1,null,250]],250])",
       R"(ok {"receipt_no":"1","printed_at":"t","customer_name":null,"currency":"KES",)"
       R"("lines":[{"name":"Tea","qty":1.0,"qty_label":null,"total_minor":250}],)"
       R"("total_minor":250,"fiscal":null,"rounding_minor":0})"},
      {outcome<Receipt>, R"(["1","t",null,"KES",[],250,null,-50,1])",
       "error invalid length 9, expected struct Receipt with 8 elements at line 1 column 38"},
      {outcome<Template>, "{}", R"(ok {"header":null,"footer":null})"},
      {outcome<Template>, R"(["Duka",null])", R"(ok {"header":"Duka","footer":null})"},
      {outcome<JobOptions>, "[]", R"(ok {"paper":"mm58","kick_drawer":false})"},
      {outcome<JobOptions>, R"(["mm80"])", R"(ok {"paper":"mm80","kick_drawer":false})"},
      {outcome<JobOptions>, R"(["mm80",true,1])",
       "error invalid length 3, expected struct JobOptions with 2 elements at line 1 column 15"},
      {outcome<JobOptions>, R"({"kick_drawer":null})",
       "error invalid type: null, expected a boolean at line 1 column 19"},
  };
  for (const auto& c : cases) {
    // The reader returns a std::string, so this compares contents, not pointers. The input is
    // printed on a mismatch because the rows have no names.
    EXPECT_EQ(c.read(c.text), c.expected) << c.text;
  }
}

// A docket line needs only name and qty: ["Chips",0.5] gets an empty modifiers list and a null
// note, while ["Chips"] alone fails. In the array form the docket's lines come last and are
// required, so four elements are too few and six too many. An empty modifier text is kept, not
// dropped.
TEST(PrintRecords, DocketAndItsLines) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"station":"bar","printed_at":"12:00","lines":[{"name":"Chips","qty":2}]})",
       R"(ok {"station":"bar","table_name":null,"printed_at":"12:00","cashier":null,)"
       R"("lines":[{"name":"Chips","qty":2.0,"modifiers":[],"note":null}]})"},
      {R"(["bar",null,"12:00",null,[["Chips",0.5],["Tea",1,["hot",""]],["Soda",1,[],"ice"]]])",
       R"(ok {"station":"bar","table_name":null,"printed_at":"12:00","cashier":null,"lines":[)"
       R"({"name":"Chips","qty":0.5,"modifiers":[],"note":null},)"
       R"({"name":"Tea","qty":1.0,"modifiers":["hot",""],"note":null},)"
       R"({"name":"Soda","qty":1.0,"modifiers":[],"note":"ice"}]})"},
      {R"(["bar",null,"12:00",null])",
       "error invalid length 4, expected struct Docket with 5 elements at line 1 column 25"},
      {R"(["bar","T1","12:00","Ann",[],1])",
       "error invalid length 6, expected struct Docket with 5 elements at line 1 column 31"},
      {R"({"station":"bar","printed_at":"12:00","lines":[["Chips"]]})",
       "error invalid length 1, expected struct DocketLine with 4 elements at line 1 column 56"},
      {R"({"station":"bar","printed_at":"12:00","lines":[5]})",
       "error invalid type: integer `5`, expected struct DocketLine at line 1 column 48"},
      {R"({"station":"bar","printed_at":"12:00","lines":[{"qty":1}]})",
       "error missing field `name` at line 1 column 56"},
      {R"({"station":"bar","printed_at":"12:00","lines":[{"name":"a","qty":1,"modifiers":null}]})",
       "error invalid type: null, expected an array at line 1 column 83"},
      {R"({"printed_at":"12:00","lines":[]})", "error missing field `station` at line 1 column 33"},
      {R"({"station":null,"printed_at":"12:00","lines":[]})",
       "error invalid type: null, expected a string at line 1 column 15"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(outcome<Docket>(text), expected) << text;
  }
}

// The eight fields a shift report can't do without, with neither braces nor a trailing comma.
// Together with the opening brace they take 146 characters, and the columns expected below count
// on from there: ,"by_tender":null adds 17, which gives 163. A change of length here shifts those
// columns.
constexpr char kReportRequired[] =
    R"("kind":"x","currency":"UGX","printed_at":"p","opened_at":"o","sales_count":3,)"
    R"("gross_minor":100,"opening_float_minor":10,"expected_cash_minor":110)";

// The extra text goes in just before the closing brace, so it must be empty or begin with a comma.
std::string report(std::string_view extra) {
  return "{" + std::string(kReportRequired) + std::string(extra) + "}";
}

TEST(PrintRecords, ShiftReportDefaultsOnlyWhenAbsent) {
  // Of the 21 fields written, 13 come from defaults: null for texts and for the counted cash and
  // variance, 0 for the counts and totals, and empty lists.
  const std::string minimal_out =
      R"(ok {"kind":"x","business_name":null,"till_label":null,"currency":"UGX","printed_at":"p",)"
      R"("opened_at":"o","closed_at":null,"sales_count":3,"by_tender":[],"gross_minor":100,)"
      R"("returned_count":0,"returned_minor":0,"cash_movements":[],"opening_float_minor":10,)"
      R"("payouts_total_minor":0,"drops_total_minor":0,"cash_in_total_minor":0,)"
      R"("expected_cash_minor":110,"counted_cash_minor":null,"variance_minor":null,)"
      R"("variance_reason":null})";
  const std::string minimal = report("");
  // Written nulls must give the same record as leaving these fields out.
  const std::string nulls =
      report(R"(,"counted_cash_minor":null,"closed_at":null,"variance_reason":null)");
  // Objects and arrays may be mixed within one list. A movement's array is kind, reason, amount,
  // so the reason needs a null to hold its place.
  const std::string lists = report(
      R"(,"by_tender":[{"label":"Cash","count":2,"amount_minor":60},["Card",1,40]],)"
      R"("cash_movements":[{"kind":"drop","amount_minor":5},["payout",null,1],["cash_in","float",2]])");
  // The totals are taken as read, not worked out from the lists: a drop of 5 and a cash_in of 2
  // are listed, yet both of their totals stay 0.
  const std::string lists_out =
      R"(ok {"kind":"x","business_name":null,"till_label":null,"currency":"UGX","printed_at":"p",)"
      R"("opened_at":"o","closed_at":null,"sales_count":3,"by_tender":[{"label":"Cash","count":2,)"
      R"("amount_minor":60},{"label":"Card","count":1,"amount_minor":40}],"gross_minor":100,)"
      R"("returned_count":0,"returned_minor":0,"cash_movements":[{"kind":"drop","reason":null,)"
      R"("amount_minor":5},{"kind":"payout","reason":null,"amount_minor":1},{"kind":"cash_in",)"
      R"("reason":"float","amount_minor":2}],"opening_float_minor":10,"payouts_total_minor":0,)"
      R"("drops_total_minor":0,"cash_in_total_minor":0,"expected_cash_minor":110,)"
      R"("counted_cash_minor":null,"variance_minor":null,"variance_reason":null})";
  const std::string null_list = report(R"(,"by_tender":null)");
  const std::string null_count = report(R"(,"returned_count":null)");
  const std::string null_payouts = report(R"(,"payouts_total_minor":null)");
  const std::string float_count = report(R"(,"returned_count":5.0)");
  const std::string exp_amount = report(R"(,"counted_cash_minor":5e2)");
  const std::string tender_without_count =
      report(R"(,"by_tender":[{"label":"Cash","amount_minor":1}])");
  const std::string movement_null_kind =
      report(R"(,"cash_movements":[{"kind":null,"amount_minor":1}])");
  // gross_minor is already among the required fields, so this second one is refused and doesn't
  // replace the 100.
  const std::string twice = report(R"(,"gross_minor":5)");
  // Where several required fields are absent, the error names the first in the record's order:
  // with only kind and currency given, that is printed_at. The array form needs 18 elements to
  // reach expected_cash_minor, the last required field, yet the message for 14 still speaks of 21,
  // the full length.
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {minimal, minimal_out},
      {nulls, minimal_out},
      {lists, lists_out},
      {null_list, "error invalid type: null, expected an array at line 1 column 163"},
      {null_count, "error invalid type: null, expected an integer at line 1 column 168"},
      {null_payouts, "error invalid type: null, expected an integer at line 1 column 173"},
      {float_count,
       "error invalid type: floating point `5.0`, expected an integer at line 1 column 167"},
      {exp_amount,
       "error invalid type: floating point `5e2`, expected an integer at line 1 column 171"},
      {tender_without_count, "error missing field `count` at line 1 column 193"},
      {movement_null_kind, "error invalid type: null, expected a string at line 1 column 177"},
      {twice, "error duplicate field `gross_minor` at line 1 column 160"},
      {R"({"kind":"z","currency":"UGX"})", "error missing field `printed_at` at line 1 column 29"},
      // The array form: optional and defaulted fields may be left off at the end.
      {R"(["z",null,null,"UGX","p","o",null,3,[],100,0,0,[],10,0,0,0,110])",
       R"(ok {"kind":"z","business_name":null,"till_label":null,"currency":"UGX","printed_at":"p",)"
       R"("opened_at":"o","closed_at":null,"sales_count":3,"by_tender":[],"gross_minor":100,)"
       R"("returned_count":0,"returned_minor":0,"cash_movements":[],"opening_float_minor":10,)"
       R"("payouts_total_minor":0,"drops_total_minor":0,"cash_in_total_minor":0,)"
       R"("expected_cash_minor":110,"counted_cash_minor":null,"variance_minor":null,)"
       R"("variance_reason":null})"},
      {R"(["z",null,null,"UGX","p","o",null,3,[],100,0,0,[],10])",
       "error invalid length 14, expected struct ShiftReport with 21 elements at line 1 column 53"},
      {R"(["z",null,null,"UGX","p","o",null,3,[],100,0,0,[],10,0,0,0,110,null,null,null,1])",
       "error invalid length 22, expected struct ShiftReport with 21 elements at line 1 column 80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome<ShiftReport>(c.text), c.expected) << c.text;
  }
  // Command arguments read alike, without positions or numbers.
  auto arg =
      json::read_value<ShiftReport>(nlohmann::json::parse(report(R"(,"variance_minor":1.5)")));
  // Stops the test if the value was accepted, as there is then no error to read below. The message
  // ends with the field's name in place of a line and column, since an already parsed value has no
  // text position.
  ASSERT_FALSE(arg);
  EXPECT_EQ(arg.error().message,
            "invalid type: floating point, expected an integer at `variance_minor`");
}

}  // namespace
}  // namespace qzt
