// The HTML pages: escaping, and the receipt and shift report pages against
// their golden files in golden/ (QZT_UPDATE_GOLDEN=1 rewrites them; review
// the diff), with the edge cases of their rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "print/html.h"
#include "print/receipt_html.h"
#include "print/shift_report_html.h"
#include "support/golden.h"

namespace qzt {
namespace {

// The build supplies the source directory, so the golden files are found whatever directory the
// tests run from.
const std::filesystem::path kGolden = std::filesystem::path(QZT_TEST_SOURCE_DIR) / "golden";
// The lowest value has no positive counterpart in 64 bits: negated it is
// 9,223,372,036,854,775,808, one more than kMax. The cases below use it to show that totals are
// negated and added in a wider form.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(HtmlEscape, FiveCharactersAndTheAmpersandOnce) {
  // Text that already looks escaped is escaped again, so "&lt;" becomes "&amp;lt;". The ampersands
  // the function itself adds must not be escaped a second time, or "<" would come out as
  // "&amp;lt;" too. UTF-8 bytes, white space and the characters /=` pass unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Tea & <Cake> \"x\" 'y'", "Tea &amp; &lt;Cake&gt; &quot;x&quot; &#39;y&#39;"},
      {"&amp;", "&amp;amp;"},
      {"&lt;", "&amp;lt;"},
      {"caf\xC3\xA9 \xC3\x97 \t\n/=`", "caf\xC3\xA9 \xC3\x97 \t\n/=`"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(html_escape(text), escaped) << text;
}

// Leaves the optional parts unset, so that a test can switch on one field and see only its effect.
// Amounts in UGX are shown without decimals.
ShiftReport minimal_report(std::string kind) {
  ShiftReport r;
  r.kind = std::move(kind);
  r.currency = "UGX";
  r.printed_at = "31 Jan 2024 18:00";
  r.opened_at = "31 Jan 2024 08:00";
  r.sales_count = 0;
  return r;
}

// The figures agree with each other: 1,234,550 + 99,900 gives the gross 1,334,450, and the float
// 20,000 + 1,234,550 cash - 2,500 paid out - 500,000 banked + 10,000 cash in gives the expected
// 762,050. Counting 761,900 leaves the variance at -150. Keep them in step when changing one.
ShiftReport full_report(std::string kind) {
  ShiftReport r = minimal_report(std::move(kind));
  // The names and labels carry quotes, an ampersand, angle brackets and a UTF-8 letter, so the
  // golden pages cover escaping inside real rows.
  r.business_name = "Mama's Duka & <Caf\xC3\xA9>";
  r.till_label = "Front \"till\"";
  r.currency = "KES";
  r.closed_at = "31 Jan 2024 18:00";
  r.sales_count = 42;
  r.by_tender = {{"Cash", 30, 1234550}, {"M-Pesa <phone>", 12, 99900}};
  r.gross_minor = 1334450;
  r.returned_count = 2;
  r.returned_minor = 5000;
  // One movement of each kind; the payout has no reason, so its row is covered without one.
  r.cash_movements = {{"drop", "Bank run to the branch", 500000},
                      {"payout", std::nullopt, 2500},
                      {"cash_in", "Float top-up", 10000}};
  r.opening_float_minor = 20000;
  r.payouts_total_minor = 2500;
  r.drops_total_minor = 500000;
  r.cash_in_total_minor = 10000;
  r.expected_cash_minor = 762050;
  r.counted_cash_minor = 761900;
  r.variance_minor = -150;
  r.variance_reason = "short_change_given";
  return r;
}

TEST(ShiftReportPage, MatchesItsGoldenFiles) {
  // The kind is matched in either case, so "Z" goes with a z page. The unknown kind "zz" is
  // compared with an x page.
  const std::pair<const char*, ShiftReport> pages[] = {
      {"shift-page-x-full", full_report("x")},
      {"shift-page-z-full", full_report("Z")},
      {"shift-page-z-minimal", minimal_report("z")},
      {"shift-page-x-minimal", minimal_report("zz")},
  };
  for (const auto& [name, report] : pages) {
    test::expect_golden_file(kGolden / (std::string(name) + ".html"), shift_report_html(report));
  }
}

TEST(ShiftReportPage, RowsFollowTheirFields) {
  // Each case changes a fresh minimal report, then looks for one text that must be on the page and
  // one that must not.
  struct Case {
    const char* what;
    std::function<void(ShiftReport&)> change;
    std::string present;  // empty: nothing to look for
    std::string absent;
  };
  const Case cases[] = {
      {"closed_at of spaces is shown", [](ShiftReport& r) { r.closed_at = "  "; },
       "<td>Closed</td><td class=\"num\">  </td>", ""},
      {"empty closed_at is not", [](ShiftReport& r) { r.closed_at = ""; }, "", "Closed"},
      {"no count: no variance",
       [](ShiftReport& r) {
         // The counted cash stays unset, and that alone hides the row, although a variance and a
         // reason are both there.
         r.variance_minor = 5;
         r.variance_reason = "x";
       },
       "", "VARIANCE"},
      {"zero variance is money", [](ShiftReport& r) { r.counted_cash_minor = 7; },
       "<td>VARIANCE</td><td class=\"num\">0</td>", "Reason"},
      {"zero variance in cents",
       [](ShiftReport& r) {
         // KES has two decimals, so the same zero that UGX shows as 0 becomes 0.00.
         r.currency = "KES";
         r.counted_cash_minor = 7;
         r.variance_minor = 0;
       },
       "<td>VARIANCE</td><td class=\"num\">0.00</td>", ""},
      {"positive variance",
       [](ShiftReport& r) {
         r.currency = "KES";
         r.counted_cash_minor = 7;
         // 150 cents become 1.50, and a surplus gets an explicit plus sign.
         r.variance_minor = 150;
       },
       "<td class=\"num\">+1.50</td>", ""},
      {"reason of spaces",
       [](ShiftReport& r) {
         r.counted_cash_minor = 7;
         // White space alone counts as no reason, unlike closed_at above, which is shown even when
         // it holds just spaces.
         r.variance_reason = " \t ";
       },
       "", "Reason"},
      {"reason untrimmed, underscores as spaces, escaped",
       [](ShiftReport& r) {
         r.counted_cash_minor = 7;
         // Of the two spaces expected after "Reason:", one belongs to the label and one to the
         // text itself. The trailing space is kept as well.
         r.variance_reason = " a_b <c> ";
       },
       "Reason:  a b &lt;c&gt; </td>", ""},
      {"returns only with a count",
       [](ShiftReport& r) {
         // The count decides: an amount of 500 without any returned sale gives no row.
         r.returned_count = 0;
         r.returned_minor = 500;
       },
       "", "Returned"},
      {"the movement reason whole",
       [](ShiftReport& r) {
         // Kinds are matched by exact case, so "Drop" isn't "drop" and falls through to the cash
         // in label. The reason's twenty characters must all appear, without being cut.
         r.cash_movements = {{"Drop", "twenty characters!!!", 1}};
       },
       "<td>Cash in: twenty characters!!!</td>", "Banked"},
      {"the paid-out total negated past the 64-bit range",
       [](ShiftReport& r) { r.payouts_total_minor = kMin; },
       "<td>Less paid out</td><td class=\"num\">9,223,372,036,854,775,808</td>", ""},
      {"the banked total likewise", [](ShiftReport& r) { r.drops_total_minor = kMin; },
       "<td>Less banked</td><td class=\"num\">9,223,372,036,854,775,808</td>", ""},
      {"a negative paid-out total loses its sign",
       [](ShiftReport& r) { r.payouts_total_minor = -kMax; },
       "<td class=\"num\">9,223,372,036,854,775,807</td>", ""},
      {"cash in unsigned", [](ShiftReport& r) { r.cash_in_total_minor = kMin; },
       "<td>Plus cash in</td><td class=\"num\">-9,223,372,036,854,775,808</td>", ""},
  };
  for (const auto& c : cases) {
    // Starting afresh keeps one case from leaking into the next. The currency is UGX unless the
    // case sets another, so expected amounts are whole numbers.
    ShiftReport r = minimal_report("z");
    c.change(r);
    const std::string page = shift_report_html(r);
    if (!c.present.empty()) {
      EXPECT_NE(page.find(c.present), std::string::npos) << c.what;
    }
    // The empty text has to be skipped here: find("") matches at position 0, so the check would
    // fail on every page.
    if (!c.absent.empty()) {
      EXPECT_EQ(page.find(c.absent), std::string::npos) << c.what;
    }
  }
}

// The base for the receipt tests, with amounts that add up: 2 x 1,500 = 3,000 and 1.234 x 4,000 =
// 4,936 make 7,936, and 10,000 tendered leaves 2,064 change. It has no receipt number, customer,
// rounding or fiscal data, so each case adds what it needs.
Sale queued_sale() {
  Sale s;
  s.client_ref = "c-1";
  s.provisional_no = "T-20240131-0007";
  s.status = "queued";
  s.money_location_id = "m-cash";
  s.money_location_label = "Cash drawer";
  s.currency = "UGX";
  // The tea is sold by the piece and has a note. The rice has a unit and a scale of 1000, so its
  // quantity 1234 means 1.234 kg.
  s.lines = {
      {"p-tea", "Tea", 2, 1500, 3000, 2000, "extra hot", std::nullopt, std::nullopt},
      {"p-rice", "Rice", 1234, 4000, 4936, std::nullopt, std::nullopt, "kg", 1000},
  };
  s.total_minor = 7936;
  s.tendered_minor = 10000;
  s.change_minor = 2064;
  s.created_at = "2024-01-31T12:00:00.000Z";
  return s;
}

TEST(ReceiptPage, MatchesItsGoldenFiles) {
  Sale fiscal = queued_sale();
  fiscal.receipt_no = "R-0042";
  fiscal.status = "synced";
  fiscal.currency = "KES";
  fiscal.customer_name = "Amina & Sons";
  // Brings the amount paid in cash from 7,936 to 7,900 minor units.
  fiscal.rounding_minor = -36;
  fiscal.fiscal = nlohmann::json{{"fiscal_number", "FDN-123"},
                                 {"antifake_code", "AF<9>"},
                                 {"qr_code", "https://example.invalid/q"},
                                 {"status", "done"}};
  Sale returned = queued_sale();
  returned.money_location_label = "On account \u00B7 Amina";
  // Clears the two amounts that queued_sale fills in, as a sale on account takes no cash.
  returned.tendered_minor.reset();
  returned.change_minor.reset();
  returned.returned_at = "2024-02-01T09:00:00.000Z";
  returned.fiscal = nlohmann::json{{"status", "paused"}};
  // The three pages take their header and footer as absent, as padded text and as blanks. The
  // blanks must fall back just as absent ones do.
  const struct {
    const char* name;
    Sale sale;
    std::optional<std::string> header, footer;
  } pages[] = {
      {"receipt-page-queued", queued_sale(), std::nullopt, std::nullopt},
      {"receipt-page-fiscal", fiscal, "  Corner Shop  ", " Come again "},
      {"receipt-page-returned-on-account", returned, " ", " "},
  };
  for (const auto& page : pages) {
    // The time is handed over as finished text, so the page can be compared byte for byte whenever
    // the test runs.
    test::expect_golden_file(
        kGolden / (std::string(page.name) + ".html"),
        receipt_html(page.sale, "Mama's Duka", "31 Jan 2024 15:00", page.header, page.footer));
  }
}

TEST(ReceiptPage, RowsFollowTheSale) {
  // Both lists may be empty; every text listed is checked by itself against the whole page.
  struct Case {
    const char* what;
    std::function<void(Sale&)> change;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"queued: the provisional number in title and heading",
       [](Sale&) {},
       {"<title>Receipt T-20240131-0007</title>", "Receipt #T-20240131-0007<"},
       {"<div class=\"banner\">", "Cash rounding",
        "<div class=\"rule\"></div>\n<div class=\"center small"}},
      {"an empty receipt number still counts",
       [](Sale& s) { s.receipt_no = ""; },
       {"<title>Receipt </title>", "Receipt #<"},
       {"T-20240131"}},
      {"on account, not returned",
       [](Sale& s) { s.money_location_label = "On account"; },
       {"<div class=\"banner\">NOT PAID \u2014 ON ACCOUNT</div>"},
       {"RETURNED"}},
      {"on account in lower case is no account",
       [](Sale& s) { s.money_location_label = "on account \u00B7 A"; },
       {},
       {"<div class=\"banner\">"}},
      {"a label shorter than the prefix",
       [](Sale& s) { s.money_location_label = "On"; },
       {},
       {"<div class=\"banner\">"}},
      {"returned and on account: RETURNED alone",
       [](Sale& s) {
         s.money_location_label = "On account \u00B7 A";
         // The value isn't a date, and still the sale counts as returned: being set is enough. The
         // banner for returned sales takes the place of the one for unpaid ones.
         s.returned_at = "x";
       },
       {"<div class=\"banner\">RETURNED</div>"},
       {"NOT PAID"}},
      {"no customer: walk-in", [](Sale&) {}, {"<div class=\"small\">Walk-in</div>"}, {}},
      {"the customer untrimmed",
       [](Sale& s) { s.customer_name = " Ann "; },
       {"<div class=\"small\"> Ann </div>"},
       {"Walk-in"}},
      {"all five escaped, the ampersand once",
       [](Sale& s) {
         s.customer_name = "A&B <\"x\"> 'y' &amp;";
         // The case can demand that no "<b>" is on the page only because this sale has no fiscal
         // number; the page puts that number in a <b> element of its own.
         s.lines[0].name = "<b>";
         s.lines[0].note = "\"&\"";
       },
       {"A&amp;B &lt;&quot;x&quot;&gt; &#39;y&#39; &amp;amp;", "<td>&lt;b&gt; <span",
        "\u00B7 &quot;&amp;&quot;</span>"},
       {"<b>"}},
      {"a note of spaces adds no span",
       [](Sale& s) { s.lines[0].note = " \t "; },
       {},
       {"muted\">\u00B7"}},
      {"a note keeps its spaces",
       [](Sale& s) { s.lines[0].note = " hot "; },
       {"<span class=\"muted\">\u00B7  hot </span>"},
       {}},
      {"qty times the unit price",
       [](Sale&) {},
       {"<div class=\"sub\">2 \u00D7 1,500</div></td><td class=\"num\">3,000</td>"},
       {}},
      {"weighed 1234/1000", [](Sale&) {}, {"<div class=\"sub\">1.234 kg</div>"}, {}},
      {"weighed 1/3",
       [](Sale& s) {
         // One third is cut to three decimals, 0.333. A whole result such as 2000/1000 is shown as
         // 2, without point or zeros.
         s.lines[1].qty = 1;
         s.lines[1].unit_scale = 3;
       },
       {"<div class=\"sub\">0.333 kg</div>"},
       {}},
      {"weighed 2000/1000 drops the point",
       [](Sale& s) { s.lines[1].qty = 2000; },
       {"<div class=\"sub\">2 kg</div>"},
       {}},
      {"weighed 2/3 rounds up",
       [](Sale& s) {
         // 0.6666... becomes 0.667, so the last decimal is rounded rather than cut off.
         s.lines[1].qty = 2;
         s.lines[1].unit_scale = 3;
       },
       {"<div class=\"sub\">0.667 kg</div>"},
       {}},
      {"a unit without a scale",
       [](Sale& s) { s.lines[1].unit_scale.reset(); },
       {"1234 \u00D7 4,000"},
       {"kg<"}},
      {"a scale of 1", [](Sale& s) { s.lines[1].unit_scale = 1; }, {"1234 \u00D7 4,000"}, {}},
      {"rounding down",
       [](Sale& s) { s.rounding_minor = -20; },
       {"<td>Cash rounding</td><td class=\"num\">-20</td>",
        "<tr class=\"strong\"><td>Paid in cash</td><td class=\"num\">7,916</td>"},
       {"+-"}},
      {"rounding up",
       [](Sale& s) { s.rounding_minor = 30; },
       {"<td class=\"num\">+30</td>", "<td class=\"num\">7,966</td>"},
       {}},
      {"paid in cash past the 64-bit range",
       [](Sale& s) {
         // Twice the highest 64-bit value is 18,446,744,073,709,551,614, so total and rounding
         // must be added in a wider type; an int64_t sum would overflow.
         s.total_minor = kMax;
         s.rounding_minor = kMax;
       },
       {"<td>Paid in cash</td><td class=\"num\">18,446,744,073,709,551,614</td>"},
       {}},
      {"paid in cash below it",
       [](Sale& s) {
         // The same at the lower end: one below the lowest value gives -9,223,372,036,854,775,809.
         s.total_minor = kMin;
         s.rounding_minor = -1;
       },
       {"<td class=\"num\">-9,223,372,036,854,775,809</td>"},
       {}},
      {"tendered and change above 0",
       [](Sale&) {},
       {"<tr><td>Tendered</td><td class=\"num\">10,000</td></tr>",
        "<tr class=\"strong\"><td>Change</td><td class=\"num\">2,064</td></tr>"},
       {}},
      {"tendered 0 and change 0 give no rows",
       [](Sale& s) {
         // Zero change means exact payment and gets no row; each of the two rows needs an amount
         // above 0.
         s.tendered_minor = 0;
         s.change_minor = 0;
       },
       {},
       {"Tendered", "Change"}},
      {"negative tendered and change give no rows",
       [](Sale& s) {
         s.tendered_minor = -1;
         s.change_minor = -1;
       },
       {},
       {"Tendered", "Change"}},
      {"paid into: the label as it stands",
       [](Sale& s) { s.money_location_label = "Cash + M&P"; },
       {"<td>Paid into</td><td class=\"num\">Cash + M&amp;P</td>"},
       {}},
      {"fiscal: empty number and paused",
       [](Sale& s) {
         // An empty number counts as missing, so the status decides what is shown.
         s.fiscal = nlohmann::json{{"fiscal_number", ""}, {"status", "paused"}};
       },
       {"URA filing is paused"},
       {"FDN"}},
      {"fiscal: a number wins over paused",
       [](Sale& s) {
         // With a number present the status is not looked at, and the missing code leaves out its
         // line.
         s.fiscal = nlohmann::json{{"fiscal_number", "F1"}, {"status", "paused"}};
       },
       {"<div>FDN <b>F1</b></div>", "Fiscalised by URA EFRIS"},
       {"paused", "Code"}},
      {"fiscal: an empty code gives no Code line",
       [](Sale& s) {
         s.fiscal = nlohmann::json{{"fiscal_number", "F1"}, {"antifake_code", ""}};
       },
       {"FDN"},
       {"Code"}},
      {"fiscal: a number of spaces is a number, untrimmed",
       [](Sale& s) {
         // Only the empty text counts as missing. One space is taken as a number and printed as it
         // is, unlike the header and footer, which are trimmed.
         s.fiscal = nlohmann::json{{"fiscal_number", " "}};
       },
       {"<b> </b>"},
       {"Not yet"}},
      {"fiscal: Paused in capitals is not paused",
       [](Sale& s) {
         s.fiscal = nlohmann::json{{"status", "Paused"}};
       },
       {"Not yet fiscalised with URA"},
       {}},
      {"fiscal: a number that is a number",
       [](Sale& s) {
         // Only a JSON string is accepted as the number. Reading 123 as a string would throw in
         // nlohmann::json, so the type has to be checked first; the cases below do the same for
         // fiscal data that isn't an object.
         s.fiscal = nlohmann::json{{"fiscal_number", 123}};
       },
       {"Not yet fiscalised with URA"},
       {"FDN"}},
      {"fiscal: a string",
       [](Sale& s) { s.fiscal = nlohmann::json("F1"); },
       {"Not yet fiscalised with URA"},
       {"FDN"}},
      {"fiscal: an array",
       [](Sale& s) { s.fiscal = nlohmann::json::array({"F1"}); },
       {"Not yet fiscalised with URA"},
       {}},
      {"fiscal: a number",
       [](Sale& s) { s.fiscal = nlohmann::json(5); },
       {"Not yet fiscalised with URA"},
       {}},
      {"fiscal: JSON null is a value",
       [](Sale& s) { s.fiscal = nlohmann::json(); },
       {"Not yet fiscalised with URA"},
       {}},
      {"no lines: an empty first table",
       [](Sale& s) { s.lines.clear(); },
       {"<div class=\"rule\"></div>\n<table>\n</table>", "</html>\n"},
       {}},
  };
  for (const auto& c : cases) {
    Sale sale = queued_sale();
    c.change(sale);
    // Header and footer are left out, so the shop name and the default closing line are used and
    // can't clash with the texts a case forbids.
    const std::string page = receipt_html(sale, "Shop", "now", std::nullopt, std::nullopt);
    for (const auto& text : c.present) {
      EXPECT_NE(page.find(text), std::string::npos) << c.what << ": " << text;
    }
    // The search covers the whole page, not one row, so a forbidden text must be specific enough
    // not to occur elsewhere, as "kg<" does for the unit.
    for (const auto& text : c.absent) {
      EXPECT_EQ(page.find(text), std::string::npos) << c.what << ": " << text;
    }
  }
}

TEST(ReceiptPage, HeaderAndFooterAreTrimmedAndFallBack) {
  // Trimming comes before the test for blank: spaces and tabs give the shop name and "Thank you!".
  // The chosen text is then escaped, the shop name included.
  const struct {
    std::optional<std::string> header, footer;
    std::string heading, closing;
  } cases[] = {
      {std::nullopt, std::nullopt, "Shop &amp; Co", "Thank you!"},
      {"   ", "\t ", "Shop &amp; Co", "Thank you!"},
      {" Corner <1> ", " Bye & see you ", "Corner &lt;1&gt;", "Bye &amp; see you"},
  };
  for (const auto& c : cases) {
    const std::string page =
        receipt_html(queued_sale(), "Shop & Co", "31 Jan <now>", c.header, c.footer);
    EXPECT_NE(page.find("<div class=\"title\">" + c.heading + "</div>"), std::string::npos)
        << c.heading;
    // Searching with the style in front ties the text to the closing line, so the same words
    // elsewhere on the page don't satisfy the check.
    EXPECT_NE(page.find("style=\"margin-top:12px\">" + c.closing + "</div>"), std::string::npos)
        << c.closing;
    EXPECT_NE(page.find("<div class=\"small muted\">31 Jan &lt;now&gt;</div>"), std::string::npos);
  }
}

}  // namespace
}  // namespace qzt
