// The rows of a shift report, decided once for the paper and the page: the
// same rows in the same order with the same figures, but for the three
// texts in which the two layouts differ.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "print/shift_report_rows.h"

namespace qzt {
namespace {

ShiftReport report_with_everything() {
  ShiftReport r;
  r.kind = "x";
  r.currency = "UGX";
  r.printed_at = "p";
  r.opened_at = " 08:00 ";
  r.closed_at = " 18:00 ";
  r.sales_count = 3;
  r.by_tender = {{"Cash", 2, 300}, {"Card", 1, 100}};
  r.gross_minor = 400;
  r.returned_count = 1;
  r.returned_minor = 50;
  r.cash_movements = {{"drop", "  to the bank on Monday  ", 100}, {"payout", std::nullopt, 20}};
  r.opening_float_minor = 1000;
  r.payouts_total_minor = std::numeric_limits<int64_t>::min();
  r.drops_total_minor = 100;
  r.cash_in_total_minor = 5;
  r.expected_cash_minor = 1200;
  r.counted_cash_minor = 1190;
  r.variance_minor = -10;
  r.variance_reason = " short_change ";
  return r;
}

std::vector<ShiftRowKind> kinds(const ShiftReportRows& rows) {
  std::vector<ShiftRowKind> out;
  for (const auto* section : {&rows.times, &rows.takings, &rows.movements, &rows.cash}) {
    for (const ShiftRow& row : *section) out.push_back(row.kind);
  }
  return out;
}

TEST(ShiftReportRows, BothLayoutsHaveTheSameRowsAndFigures) {
  const ShiftReport report = report_with_everything();
  const ShiftReportRows paper = shift_report_rows(report, ShiftLayout::paper);
  const ShiftReportRows page = shift_report_rows(report, ShiftLayout::page);
  EXPECT_EQ(kinds(paper), kinds(page));
  EXPECT_EQ(kinds(paper).size(), 17u);
  for (const auto& [p, q] :
       {std::pair{&paper.takings, &page.takings}, std::pair{&paper.cash, &page.cash}}) {
    ASSERT_EQ(p->size(), q->size());
    for (size_t i = 0; i < p->size(); ++i) {
      EXPECT_EQ((*p)[i].count, (*q)[i].count);
      EXPECT_TRUE((*p)[i].amount == (*q)[i].amount);
    }
  }
  // The payouts total negated past the 64-bit range, once for both.
  EXPECT_TRUE(paper.cash[1].amount == -Int128{std::numeric_limits<int64_t>::min()});
  // The three texts that differ: the closing time and the reason trimmed on
  // paper, the movement note cut to 14 code points there.
  EXPECT_EQ(paper.times[1].text, "18:00");
  EXPECT_EQ(page.times[1].text, " 18:00 ");
  EXPECT_EQ(paper.movements[0].text, "  to the bank ");
  EXPECT_EQ(page.movements[0].text, "  to the bank on Monday  ");
  EXPECT_EQ(paper.cash.back().text, "short change");
  EXPECT_EQ(page.cash.back().text, " short change ");
  // The opening time is never trimmed.
  EXPECT_EQ(paper.times[0].text, " 08:00 ");
}

TEST(ShiftReportRows, AClosingTimeOfSpacesIsARowOnThePageOnly) {
  struct Case {
    std::optional<std::string> closed_at;
    bool on_paper, on_page;
  };
  const Case cases[] = {
      {std::nullopt, false, false},
      {"", false, false},
      {"  \t ", false, true},
      {"18:00", true, true},
  };
  for (const Case& c : cases) {
    ShiftReport report = report_with_everything();
    report.closed_at = c.closed_at;
    EXPECT_EQ(shift_report_rows(report, ShiftLayout::paper).times.size(), c.on_paper ? 2u : 1u)
        << c.closed_at.value_or("none");
    EXPECT_EQ(shift_report_rows(report, ShiftLayout::page).times.size(), c.on_page ? 2u : 1u)
        << c.closed_at.value_or("none");
  }
}

}  // namespace
}  // namespace qzt
