// The rows of a receipt, decided once for the paper and the page: the same
// rows with the same figures, but for the differences the header of
// print/receipt_rows.h sets side by side.
#include "print/receipt_rows.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "print/receipt.h"
#include "print/receipt_html.h"

namespace qzt {
namespace {

Sale sale_with_everything() {
  Sale s;
  s.client_ref = "dsk-1";
  s.provisional_no = "P-0001";
  s.money_location_label = "On account: Ama";
  s.customer_name = "  Ama  ";
  s.currency = "UGX";
  s.total_minor = 3000;
  s.tendered_minor = 5000;
  s.change_minor = 2000;
  s.rounding_minor = 20;
  s.returned_at = "2024-02-01T00:00:00.000Z";
  s.fiscal = nlohmann::json{
      {"fiscal_number", " F1 "}, {"antifake_code", " "}, {"qr_code", " qr "}, {"status", "ok"}};
  s.lines = {
      {"BREAD", "Bread", 2, 1000, 2000, 1200, "  ", std::nullopt, std::nullopt},
      {"RICE", "Rice", 1500, 600, 900, std::nullopt, std::nullopt, "kg", 1000},
  };
  return s;
}

TEST(ReceiptRows, TheLayoutsDifferOnlyWhereTheTableSays) {
  const Sale sale = sale_with_everything();
  const ReceiptFacts facts = receipt_facts(sale, "31 Jan", "Corner Shop", std::nullopt, " Bye ");
  const ReceiptRows paper = receipt_rows(facts, ReceiptLayout::paper);
  const ReceiptRows page = receipt_rows(facts, ReceiptLayout::page);

  // Alike.
  for (const ReceiptRows* rows : {&paper, &page}) {
    EXPECT_EQ(rows->number, "P-0001");
    EXPECT_EQ(rows->printed_at, "31 Jan");
    EXPECT_EQ(rows->currency, "UGX");
    EXPECT_EQ(rows->total_minor, 3000);
    ASSERT_TRUE(rows->rounding.has_value());
    EXPECT_EQ(rows->rounding->sign, "+");
    EXPECT_EQ(rows->rounding->paid_minor, Int128{3020});
    EXPECT_EQ(rows->closing, "Bye");
    ASSERT_EQ(rows->items.size(), 2u);
    EXPECT_EQ(rows->items[0].amount_minor, 2000);
  }

  // Side by side.
  EXPECT_EQ(paper.banner, std::nullopt);
  EXPECT_EQ(page.banner, "RETURNED");
  EXPECT_EQ(paper.heading, "QZT RECEIPT");
  EXPECT_EQ(page.heading, "Corner Shop");
  EXPECT_EQ(paper.customer, "Ama");
  EXPECT_EQ(page.customer, "  Ama  ");
  EXPECT_EQ(paper.items[0].text, "Bread");
  EXPECT_EQ(paper.items[0].suffix, " -    (was 1,200)");
  EXPECT_EQ(paper.items[0].note, std::nullopt);
  EXPECT_EQ(paper.items[0].qty, "2x");
  EXPECT_EQ(page.items[0].text, "Bread");
  EXPECT_EQ(page.items[0].suffix, "");
  EXPECT_EQ(page.items[0].note, std::nullopt) << "a blank note is not shown";
  EXPECT_EQ(page.items[0].qty, "2 \u00D7 1,000");
  EXPECT_EQ(paper.items[1].qty, "1.5 kg");
  EXPECT_EQ(page.items[1].qty, "1.5 kg");
  EXPECT_TRUE(paper.details.empty());
  ASSERT_EQ(page.details.size(), 3u);
  EXPECT_EQ(page.details[0].label, "Paid into");
  EXPECT_EQ(page.details[0].value, "On account: Ama");
  EXPECT_EQ(page.details[2].label, "Change");
  EXPECT_EQ(page.details[2].value, "2,000");
  EXPECT_TRUE(page.details[2].strong);
  ASSERT_TRUE(paper.fiscal && page.fiscal);
  EXPECT_EQ(paper.fiscal->number, "F1");
  EXPECT_EQ(page.fiscal->number, " F1 ");
  EXPECT_EQ(paper.fiscal->code, std::nullopt) << "blank once trimmed";
  EXPECT_EQ(page.fiscal->code, " ");
  EXPECT_EQ(paper.fiscal->qr, "qr");
  EXPECT_EQ(page.fiscal->qr, std::nullopt);
}

// A composed receipt (the interface's own) has finished line texts and no
// account, tendered amount, change or banner; its label replaces the
// quantity when it is not blank.
TEST(ReceiptRows, AComposedReceiptKeepsItsTexts) {
  Receipt receipt;
  receipt.receipt_no = "R-1";
  receipt.printed_at = "now";
  receipt.currency = "KES";
  receipt.total_minor = 150;
  receipt.lines = {{"Tea - hot", 1.5, "  ", 150}, {"Sugar", 2, " 2 bags ", 0}};
  receipt.fiscal = Fiscal{std::nullopt, "A1", "paused", "qr"};
  const Template texts{" ", std::nullopt};
  const ReceiptRows rows = receipt_rows(receipt_facts(receipt, texts), ReceiptLayout::paper);
  EXPECT_EQ(rows.heading, "QZT RECEIPT");
  EXPECT_EQ(rows.customer, "Walk-in");
  EXPECT_EQ(rows.closing, "Thank you!");
  EXPECT_EQ(rows.rounding, std::nullopt);
  ASSERT_EQ(rows.items.size(), 2u);
  EXPECT_EQ(rows.items[0].text, "Tea - hot");
  EXPECT_EQ(rows.items[0].suffix, "");
  EXPECT_EQ(rows.items[0].qty, "1.5x");
  EXPECT_EQ(rows.items[1].qty, "2 bags");
  ASSERT_TRUE(rows.fiscal.has_value());
  EXPECT_EQ(rows.fiscal->number, std::nullopt);
  EXPECT_EQ(rows.fiscal->code, std::nullopt) << "no code without a number";
  EXPECT_EQ(rows.fiscal->qr, std::nullopt);
  EXPECT_TRUE(rows.fiscal->paused);
  EXPECT_TRUE(rows.details.empty());
}

// A field of the Sale record on the receipt: a change of it that the paper
// or the page shows, or the reason neither prints it (the change then shows
// on neither).
struct ReceiptField {
  const char* field;
  void (*change)(Sale& sale);
  const char* left_off_because;  // none: printed
};

const ReceiptField kReceiptFields[] = {
    {"client_ref", [](Sale& s) { s.client_ref = "dsk-2"; }, "the sale's key for the server"},
    {"provisional_no", [](Sale& s) { s.provisional_no = "P-0002"; }, nullptr},
    {"receipt_no", [](Sale& s) { s.receipt_no = "R-9"; }, nullptr},
    {"status", [](Sale& s) { s.status = "failed"; }, "the outbox row's state when printed"},
    {"error", [](Sale& s) { s.error = "refused"; }, "the outbox row's state when printed"},
    {"money_location_id", [](Sale& s) { s.money_location_id = "BANK"; },
     "the account's id; its label is printed"},
    {"money_location_label", [](Sale& s) { s.money_location_label = "Cash"; }, nullptr},
    {"customer_name", [](Sale& s) { s.customer_name = "Kofi"; }, nullptr},
    {"currency", [](Sale& s) { s.currency = "KES"; }, nullptr},
    {"total_minor", [](Sale& s) { s.total_minor = 3500; }, nullptr},
    {"tendered_minor", [](Sale& s) { s.tendered_minor = 9000; }, nullptr},
    {"change_minor", [](Sale& s) { s.change_minor = 6000; }, nullptr},
    {"lines", [](Sale& s) { s.lines.pop_back(); }, nullptr},
    {"fiscal", [](Sale& s) { s.fiscal = nlohmann::json{{"fiscal_number", "F2"}}; }, nullptr},
    {"created_at", [](Sale& s) { s.created_at = "2024-03-01T00:00:00.000Z"; },
     "the caller gives the receipt its time text"},
    {"transaction_id", [](Sale& s) { s.transaction_id = "t-1"; }, "the server's key for a return"},
    {"returned_at", [](Sale& s) { s.returned_at.reset(); }, nullptr},
    {"return_reason", [](Sale& s) { s.return_reason = "broken"; },
     "kept for the books; the receipt marks the return only"},
    {"rounding_minor", [](Sale& s) { s.rounding_minor = -30; }, nullptr},
};

// Both documents of a stored sale as the till prints and files them.
std::string documents_of(const Sale& sale) {
  const std::vector<std::uint8_t> paper = receipt_escpos(
      receipt_rows(receipt_facts(sale, "31 Jan", {}, std::nullopt, " Bye "), ReceiptLayout::paper),
      nullptr, Paper::mm80, false);
  return std::string(paper.begin(), paper.end()) + "\n" +
         receipt_html(sale, "Corner Shop", "31 Jan", std::nullopt, " Bye ");
}

// Every field of the Sale record has its row here, in the record's order,
// and a field is printed exactly when its row says so: a new field of Sale
// fails here until its row says whether and where the receipt shows it.
TEST(ReceiptRows, EveryFieldOfTheSaleIsPrintedOrLeftOffOnPurpose) {
  const nlohmann::ordered_json record = nlohmann::ordered_json::parse(json::write(Sale{}));
  std::vector<std::string> fields, rows;
  for (const auto& [key, value] : record.items()) fields.push_back(key);
  for (const ReceiptField& row : kReceiptFields) rows.emplace_back(row.field);
  EXPECT_EQ(rows, fields) << "a field of Sale without its row here, in the record's order";

  const Sale base = sale_with_everything();
  const std::string printed = documents_of(base);
  for (const ReceiptField& row : kReceiptFields) {
    SCOPED_TRACE(row.field);
    Sale changed = base;
    row.change(changed);
    ASSERT_NE(changed, base) << "the change changes nothing";
    EXPECT_EQ(documents_of(changed) != printed, row.left_off_because == nullptr)
        << (row.left_off_because ? row.left_off_because : "printed");
  }
}

}  // namespace
}  // namespace qzt
