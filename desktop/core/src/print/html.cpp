/*
 * Builds the text pieces of a narrow HTML page: escaped text, the style sheet, the frame and a
 * table row. The functions keep no state between calls; the sheet from html_page_style goes into
 * html_page_begin. Only html_escape escapes, so data must pass through it before it becomes a
 * title, label or amount.
 */
#include "print/html.h"

#include <fmt/format.h>

namespace qzt {

std::string html_escape(std::string_view text) {
  std::string out;
  // Leaves an eighth extra for entities, so 80 bytes reserve 90; text with more to escape still
  // grows the string.
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string html_page_style(const PageStyle& style) {
  std::string out =
      "@page { size: 80mm auto; margin: 4mm; }\n"
      "* { box-sizing: border-box; }\n";
  // Doubled braces are fmt's form of literal ones; the pieces appended without fmt::format keep
  // single braces.
  out += fmt::format(
      "body {{ margin: 0 auto; padding: 14px 10px 28px; max-width: {}px; font: 12px/1.45 "
      "ui-monospace, \"SFMono-Regular\", Menlo, Consolas, monospace; color: #111; background: "
      "#fff; }}\n",
      style.body_max_width_px);
  out +=
      "@media print { body { padding: 0; max-width: none; } }\n"
      ".center { text-align: center; }\n";
  out += fmt::format(".title {{ font-size: {}; font-weight: 700; }}\n", style.title_font_size);
  out +=
      ".small { font-size: 10.5px; }\n"
      ".muted { color: #555; }\n";
  // Order matters in the sheet: at equal specificity these rules override those above and yield to
  // those below.
  out += style.after_muted;
  out += ".rule { border-top: 1px dashed #111; margin: 8px 0; }\n";
  out += style.after_rule;
  out +=
      "table { width: 100%; border-collapse: collapse; }\n"
      "td { padding: 2px 0; vertical-align: top; }\n"
      ".num { text-align: right; white-space: nowrap; padding-left: 8px; font-variant-numeric: "
      "tabular-nums; }\n"
      ".strong td { font-weight: 700; font-size: 13.5px; padding-top: 4px; }\n";
  return out;
}

std::string html_page_begin(std::string_view title, std::string_view style) {
  return fmt::format(
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>{}</title>\n<style>\n{}</style>\n</head>\n<body>\n",
      title, style);
}

std::string_view html_page_end() { return "</body>\n</html>\n"; }

std::string html_row(std::string_view label, std::string_view amount, std::string_view row_class) {
  // An empty class drops the whole attribute with its leading space, not just its value.
  return fmt::format("<tr{}><td>{}</td><td class=\"num\">{}</td></tr>\n",
                     row_class.empty() ? std::string() : fmt::format(" class=\"{}\"", row_class),
                     label, amount);
}

}  // namespace qzt
