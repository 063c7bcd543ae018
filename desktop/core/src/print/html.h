// What the HTML pages share: the escaping of every data value, the style
// sheet of an 80 mm page, the page's frame and its label-and-amount row.
#pragma once

#include <string>
#include <string_view>

namespace qzt {

// "&" "<" ">" '"' "'" as "&amp;" "&lt;" "&gt;" "&quot;" "&#39;"; nothing
// else changes. The ampersand goes first, so no entity is escaped twice.
std::string html_escape(std::string_view text);

// What a page's style sheet has of its own: the body's width on screen, the
// title's size, and rules of its own classes placed after .muted and after
// .rule (whole rules, each ending in a line break; may be empty).
struct PageStyle {
  int body_max_width_px = 320;
  std::string_view title_font_size{};
  std::string_view after_muted{};
  std::string_view after_rule{};
};

// The style sheet of an 80 mm page: the page size and margins, a centred
// monospace column on screen that fills the page when printed, the shared
// classes (center, title, small, muted, rule, num, strong) and the tables.
std::string html_page_style(const PageStyle& style);

// "<!doctype html>" and the head with the title (written as given) and the
// style sheet, up to the opened body; html_page_end closes both.
std::string html_page_begin(std::string_view title, std::string_view style);
std::string_view html_page_end();

// One table row of a label cell and an amount cell of class "num", both
// written as given; `row_class`, when not empty, is the row's class.
std::string html_row(std::string_view label, std::string_view amount,
                     std::string_view row_class = {});

}  // namespace qzt
