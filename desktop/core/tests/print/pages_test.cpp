// The HTML pages: escaping, and the shift report page against its golden
// files in golden/ (QZT_UPDATE_GOLDEN=1 rewrites them; review the diff), with
// the edge cases of its rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include "print/html.h"
#include "print/shift_report_html.h"
#include "support/golden.h"

namespace qzt {
namespace {

const std::filesystem::path kGolden = std::filesystem::path(__FILE__).parent_path() / "golden";
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(HtmlEscape, FiveCharactersAndTheAmpersandOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Tea & <Cake> \"x\" 'y'", "Tea &amp; &lt;Cake&gt; &quot;x&quot; &#39;y&#39;"},
      {"&amp;", "&amp;amp;"},
      {"&lt;", "&amp;lt;"},
      {"caf\xC3\xA9 \xC3\x97 \t\n/=`", "caf\xC3\xA9 \xC3\x97 \t\n/=`"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(html_escape(text), escaped) << text;
}

ShiftReport minimal_report(std::string kind) {
  ShiftReport r;
  r.kind = std::move(kind);
  r.currency = "UGX";
  r.printed_at = "31 Jan 2024 18:00";
  r.opened_at = "31 Jan 2024 08:00";
  r.sales_count = 0;
  return r;
}

ShiftReport full_report(std::string kind) {
  ShiftReport r = minimal_report(std::move(kind));
  r.business_name = "Mama's Duka & <Caf\xC3\xA9>";
  r.till_label = "Front \"till\"";
  r.currency = "KES";
  r.closed_at = "31 Jan 2024 18:00";
  r.sales_count = 42;
  r.by_tender = {{"Cash", 30, 1234550}, {"M-Pesa <phone>", 12, 99900}};
  r.gross_minor = 1334450;
  r.returned_count = 2;
  r.returned_minor = 5000;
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
         r.variance_minor = 5;
         r.variance_reason = "x";
       },
       "", "VARIANCE"},
      {"zero variance is money", [](ShiftReport& r) { r.counted_cash_minor = 7; },
       "<td>VARIANCE</td><td class=\"num\">0</td>", "Reason"},
      {"zero variance in cents",
       [](ShiftReport& r) {
         r.currency = "KES";
         r.counted_cash_minor = 7;
         r.variance_minor = 0;
       },
       "<td>VARIANCE</td><td class=\"num\">0.00</td>", ""},
      {"positive variance",
       [](ShiftReport& r) {
         r.currency = "KES";
         r.counted_cash_minor = 7;
         r.variance_minor = 150;
       },
       "<td class=\"num\">+1.50</td>", ""},
      {"reason of spaces",
       [](ShiftReport& r) {
         r.counted_cash_minor = 7;
         r.variance_reason = " \t ";
       },
       "", "Reason"},
      {"reason untrimmed, underscores as spaces, escaped",
       [](ShiftReport& r) {
         r.counted_cash_minor = 7;
         r.variance_reason = " a_b <c> ";
       },
       "Reason:  a b &lt;c&gt; </td>", ""},
      {"returns only with a count",
       [](ShiftReport& r) {
         r.returned_count = 0;
         r.returned_minor = 500;
       },
       "", "Returned"},
      {"the movement reason whole",
       [](ShiftReport& r) {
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
    ShiftReport r = minimal_report("z");
    c.change(r);
    const std::string page = shift_report_html(r);
    if (!c.present.empty()) {
      EXPECT_NE(page.find(c.present), std::string::npos) << c.what;
    }
    if (!c.absent.empty()) {
      EXPECT_EQ(page.find(c.absent), std::string::npos) << c.what;
    }
  }
}

}  // namespace
}  // namespace qzt
