/*
 * Places a document in a category and supplies each category's key, folder name and description
 * from one constant table indexed by the enum value. Classification goes through an activity that
 * names a category, then words in the name and title, then the route, and ends at documents. In
 * both rule lists the first match wins, so the order of the rules is part of their meaning.
 * Nothing is remembered between calls.
 */
#include "filing/category.h"

#include <initializer_list>

#include "filing/names.h"
#include "text/unicode.h"

namespace qzt {

namespace {

struct CategoryInfo {
  std::string_view key;
  std::string_view folder;
  std::string_view description;
};

// Row n belongs to the enumerator with value n, so the rows must stay in the order of DocCategory:
// swapping two rows would swap the keys and folders of two categories without a compile error.
constexpr std::array<CategoryInfo, 12> kTable = {{
    {"receipts", "Receipts", "Till sale receipts, reprints and issued customer receipts"},
    {"invoices", "Invoices", "Customer invoices, quotes and invoice registers"},
    {"reports", "Reports & Statements",
     "Profit & Loss, Balance Sheet, Cash Flow and management reports"},
    {"transactions", "Transactions & Cashbook",
     "Money in/out registers, account balances and ledger exports"},
    {"shifts", "Shift Reports", "Till X mid-shift checks and Z end-of-day cash-up reports"},
    {"customers", "Customers & Credit",
     "Customer lists, credit book statements and installment schedules"},
    {"suppliers", "Suppliers & Bills",
     "Purchase orders, supplier bills, payment runs and creditor ageing"},
    {"products", "Products & Stock", "Product catalogues, price lists and stock sheets"},
    {"payroll", "Payroll & Team", "Payslips, bank payout files, staff directory and HR letters"},
    {"tax", "Tax & EFRIS", "VAT, WHT, EFRIS and eTIMS tax filing schedules"},
    {"screenshots", "Screenshots", "Workspace screenshots captured from QZT Desktop (Shift + J)"},
    {"documents", "Documents & Exports",
     "Business documents, referral statements and attached evidence"},
}};

const CategoryInfo& info(DocCategory category) {
  // The cast is the whole lookup, with no range check: receipts reads row 0 and documents row 11.
  return kTable[static_cast<std::size_t>(category)];
}

using Words = std::initializer_list<std::string_view>;

bool contains_any(std::string_view text, Words words) {
  for (std::string_view word : words) {
    // This finds parts of longer words too, so "invoice" also matches "invoices". Bytes are
    // compared exactly, which is why the text must arrive in lower case.
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

bool starts_with_any(std::string_view text, Words prefixes) {
  for (std::string_view prefix : prefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

// Moving a rule changes where names that fit several go: "supplier invoice" is taken by suppliers
// before the invoice rule is reached, and "customer invoice" by invoices before the customer rule.
std::optional<DocCategory> by_name_and_title(std::string_view name, std::string_view title) {
  using enum DocCategory;
  // Kept in a named string because `text` is only a view of it. The space stops the end of the
  // name and the start of the title from fusing into one word. Prefix rules test name or title
  // directly, since the title does not begin the joined text.
  const std::string joined = std::string(name) + " " + std::string(title);
  const std::string_view text = joined;
  if (contains_any(text, {"screenshot"})) return screenshots;
  if (starts_with_any(name, {"screenshot-", "qzt-screen"})) return screenshots;
  if (contains_any(text, {"z report", "x report", "shift report"})) return shifts;
  // The phrases above contain a space, so "z-report-12" passes them and is caught here by its
  // prefix.
  if (starts_with_any(name, {"shift-", "z-report", "x-report"})) return shifts;
  if (contains_any(text, {"receipt"})) return receipts;
  if (name.starts_with("rcp-") || title.starts_with("rcp-")) return receipts;
  if (contains_any(text,
                   {"purchase order", "supplier", "creditor", "payment-run", "payment run"})) {
    return suppliers;
  }
  if (starts_with_any(name, {"po-", "bill-"})) return suppliers;
  if (contains_any(text, {"invoice"})) return invoices;
  if (name.starts_with("inv-") || title.starts_with("inv-")) return invoices;
  if (contains_any(text, {"payslip", "payroll", "payout", "we are hiring"})) return payroll;
  if (name.starts_with("people-")) return payroll;
  if (contains_any(text, {"tax", "efris", "etims", "vat"})) return tax;
  if (contains_any(text, {"profit and loss", "profit & loss", "balance sheet", "cash flow",
                          "financial statement"})) {
    return reports;
  }
  if (name.starts_with("statements-")) return reports;
  if (contains_any(text, {"credit book", "credit-book", "installment", "customer"})) {
    return customers;
  }
  if (contains_any(text, {"transactions", "balances", "ledger", "cashbook", "reconciliation"})) {
    return transactions;
  }
  if (contains_any(text, {"product", "inventory", "stock"})) return products;
  return std::nullopt;
}

std::optional<DocCategory> by_route(std::string_view route) {
  using enum DocCategory;
  // "/till" is compared whole because as a fragment it would claim the pages below it too;
  // "/till/shifts", for example, matches no rule here and gives none.
  if (route == "/till" || contains_any(route, {"/till/receipts", "/receipts", "/sell"})) {
    return receipts;
  }
  if (contains_any(route, {"/invoices"})) return invoices;
  if (contains_any(route, {"/reports", "/accounting", "/budget", "/forecast"})) return reports;
  if (contains_any(route, {"/money", "/transactions", "/balances", "/ledger", "/reconcil"})) {
    return transactions;
  }
  if (contains_any(route, {"/customers", "/credit", "/installments"})) return customers;
  if (contains_any(route, {"/bills", "/purchase", "/suppliers"})) return suppliers;
  if (contains_any(route, {"/products", "/inventory", "/locations"})) return products;
  if (contains_any(route, {"/payroll", "/people", "/hr", "/employee"})) return payroll;
  if (contains_any(route, {"/tax", "/efris"})) return tax;
  return std::nullopt;
}

}  // namespace

std::string_view category_key(DocCategory category) { return info(category).key; }
std::string_view category_default_folder(DocCategory category) { return info(category).folder; }
std::string_view category_description(DocCategory category) { return info(category).description; }

std::optional<DocCategory> parse_category(std::string_view text) {
  const std::string key = ascii_lower(trim_white_space(text));
  for (DocCategory category : kDocCategories) {
    if (category_key(category) == key) return category;
  }
  return std::nullopt;
}

std::string category_folder_name(const FilingSettings& settings, DocCategory category) {
  auto custom = settings.custom_folders.find(std::string(category_key(category)));
  if (custom != settings.custom_folders.end()) {
    // A custom name that sanitizes to nothing falls through to the default, because joining an
    // empty name would put the category's documents straight into the parent folder.
    std::string name = sanitize_file_name(custom->second);
    if (!name.empty()) return name;
  }
  return std::string(category_default_folder(category));
}

DocCategory classify_document(const std::optional<std::string>& activity,
                              const std::optional<std::string>& route,
                              const std::optional<std::string>& suggested_name,
                              const std::optional<std::string>& title) {
  if (activity) {
    // An explicit "documents" is an answer as well: a file named "invoice-7" then stays in
    // documents. Text that is no category key is ignored and the rules below decide.
    if (auto named = parse_category(*activity)) return *named;
  }
  const std::string name = ascii_lower(suggested_name.value_or(""));
  const std::string lowered_title = ascii_lower(title.value_or(""));
  if (auto placed = by_name_and_title(name, lowered_title)) return *placed;
  if (auto placed = by_route(ascii_lower(route.value_or("")))) return *placed;
  return DocCategory::documents;
}

}  // namespace qzt
