// Categories: the table, key parsing, folder names and classification.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "filing/category.h"

namespace qzt {
namespace {

using std::nullopt;
using Text = std::optional<std::string>;

// Pins how the twelve document categories are named and how a document is matched to one. The key
// list, default folders and descriptions are checked first, then parsing of typed keys, then the
// folder name a user's settings give. The classification table comes last and leans on the parsing
// rules, since a key that parses decides before keywords, name prefixes and the route are tried.
// The tests call free functions with literal input and share no state.
TEST(Categories, TwelveKeysInTableOrderEachParsedBack) {
  std::vector<std::string> keys;
  // A set drops duplicates, so its size of 12 below proves that no two categories share a default
  // folder; the vector keeps repeats and order for the exact comparison of keys.
  std::set<std::string> folders;
  for (DocCategory category : kDocCategories) {
    keys.emplace_back(category_key(category));
    folders.emplace(category_default_folder(category));
    EXPECT_EQ(parse_category(category_key(category)), category);
    EXPECT_FALSE(category_description(category).empty());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"receipts", "invoices", "reports", "transactions",
                                            "shifts", "customers", "suppliers", "products",
                                            "payroll", "tax", "screenshots", "documents"}));
  EXPECT_EQ(folders.size(), 12u);
  EXPECT_EQ(category_default_folder(DocCategory::reports), "Reports & Statements");
  EXPECT_EQ(category_description(DocCategory::screenshots),
            "Workspace screenshots captured from QZT Desktop (Shift + J)");
}

TEST(Categories, ParsingTrimsAndFoldsOnlyAsciiCase) {
  struct Case {
    std::string text;
    std::optional<DocCategory> expected;
  };
  const Case cases[] = {
      {" \tRECEIPTS\u00A0", DocCategory::receipts},
      {"Tax", DocCategory::tax},
      {"receipt", nullopt},
      {"foo", nullopt},
      {"", nullopt},
      {"re ceipts", nullopt},
      {"\u0130nvoices", nullopt},  // a dotted capital I is not ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(parse_category(c.text), c.expected) << c.text;
}

TEST(Categories, FolderNameIsTheSanitizedCustomNameElseTheDefault) {
  FilingSettings settings;
  // The slash becomes "-" and the outer spaces go, giving "My-Receipts", so a custom name stays
  // one folder level. "..." leaves nothing and falls back to the default. "Invoices" is looked up
  // without case folding, unlike in parse_category, so "Bills" is not used.
  settings.custom_folders = {
      {"receipts", "  My/Receipts  "}, {"tax", "..."}, {"Invoices", "Bills"}};
  EXPECT_EQ(category_folder_name(settings, DocCategory::receipts), "My-Receipts");
  EXPECT_EQ(category_folder_name(settings, DocCategory::tax), "Tax & EFRIS")
      << "sanitizes to nothing";
  EXPECT_EQ(category_folder_name(settings, DocCategory::invoices), "Invoices")
      << "the key is exact";
  EXPECT_EQ(category_folder_name(settings, DocCategory::payroll), "Payroll & Team");
}

struct ClassifyCase {
  // nullopt stands for a value the caller did not give.
  Text activity, route, name, title;
  DocCategory expected;
};

TEST(Classify, FirstMatchingRuleWins) {
  using enum DocCategory;
  // Rows with two candidates fix the rule order, so moving a rule can break them: "Supplier
  // invoice 12" goes to suppliers and "Receipt for invoice 7" to receipts, both ahead of invoices,
  // while a screenshot of a receipt stays a screenshot. "fax" and "Report" join to "fax Report",
  // which shares "x Report" with "Tax Report", and both are shifts. "Private" is tax because it
  // holds the letters "vat".
  const ClassifyCase cases[] = {
      // An explicit key decides alone; one that names no key is passed over.
      {"  RECEIPTS ", "/payroll", "payslip.pdf", "Tax", receipts},
      {"receipt", nullopt, "Stock list", nullopt, products},
      {"foo", "/invoices", nullopt, nullopt, invoices},
      {nullopt, nullopt, nullopt, nullopt, documents},
      {nullopt, "/settings", "notes.txt", "Meeting", documents},
      // Keywords are substrings of name + " " + title, the space included.
      {nullopt, nullopt, "fax", "Report", shifts},
      {nullopt, nullopt, nullopt, "Tax Report", shifts},
      {nullopt, nullopt, nullopt, "Private notes", tax},
      {nullopt, nullopt, nullopt, "Customers list", customers},
      {nullopt, nullopt, "Supplier invoice 12", nullopt, suppliers},
      {nullopt, nullopt, nullopt, "Receipt for invoice 7", receipts},
      {nullopt, nullopt, "Screenshot of receipt", nullopt, screenshots},
      {nullopt, nullopt, nullopt, "Stock tax schedule", tax},
      {nullopt, nullopt, "Profit & Loss 2024", nullopt, reports},
      {nullopt, nullopt, "general ledger.csv", nullopt, transactions},
      {nullopt, nullopt, "We are hiring.pdf", nullopt, payroll},
      // Prefixes look at the start of the name; "rcp-" and "inv-" also of the title.
      {nullopt, nullopt, "inv-12.pdf", nullopt, invoices},
      {nullopt, "/people", "old-inv-12.pdf", nullopt, payroll},
      {nullopt, nullopt, nullopt, "INV-7", invoices},
      {nullopt, nullopt, nullopt, "rcp-7", receipts},
      {nullopt, nullopt, "RCP-7.html", nullopt, receipts},
      {nullopt, nullopt, nullopt, "po-12", documents},
      {nullopt, nullopt, "po-12.pdf", nullopt, suppliers},
      {nullopt, nullopt, "qzt-screen-1.png", nullopt, screenshots},
      {nullopt, nullopt, "z-report-2024.html", nullopt, shifts},
      {nullopt, nullopt, "statements-q1.pdf", nullopt, reports},
      {nullopt, nullopt, "people-list.csv", nullopt, payroll},
      // Only ASCII letters are lower-cased.
      {nullopt, nullopt, nullopt, "R\u00C9CEIPT", documents},
      // The route, only when nothing else matched; "/till" is the one equality.
      {nullopt, "/till", nullopt, nullopt, receipts},
      {nullopt, "/TILL", nullopt, nullopt, receipts},
      {nullopt, "/till/held", nullopt, nullopt, documents},
      {nullopt, "/till/receipts/9", nullopt, nullopt, receipts},
      {nullopt, "/hrm", nullopt, nullopt, payroll},
      {nullopt, "/invoices", "payslip-3.pdf", nullopt, payroll},
      {nullopt, "/books/reconciliation", nullopt, nullopt, transactions},
      {nullopt, "/stock/locations", nullopt, nullopt, products},
      {nullopt, "/efris/queue", nullopt, nullopt, tax},
      {nullopt, "/credit/book", nullopt, nullopt, customers},
      {nullopt, "/purchases", nullopt, nullopt, suppliers},
  };
  for (const auto& c : cases) {
    // The failure text shows "-" for an absent value, so a failing row can be found by its input.
    EXPECT_EQ(classify_document(c.activity, c.route, c.name, c.title), c.expected)
        << c.activity.value_or("-") << " | " << c.route.value_or("-") << " | "
        << c.name.value_or("-") << " | " << c.title.value_or("-");
  }
}

}  // namespace
}  // namespace qzt
