/*
 * Builds the printer test page by passing one builder through the layout calls in printing order.
 * Bold and double size are switched off again before the plain lines.
 */
#include "print/test_page.h"

#include "print/escpos.h"

namespace qzt {

std::string ruler_digits(unsigned a, unsigned b) {
  std::string digits;
  // The loop below stops only when i equals b, so starting above b would count on through the wrap
  // to 0.
  if (a > b) return digits;
  digits.reserve(std::size_t{b} - a + 1);
  for (unsigned i = a;; ++i) {
    digits += static_cast<char>('0' + i % 10);
    if (i == b) break;  // b may be the largest unsigned
  }
  return digits;
}

std::vector<std::uint8_t> test_page_escpos(Paper paper, std::string_view label,
                                           std::string_view printed_at, bool kick_drawer) {
  EscPosBuilder b = escpos_begin(paper);
  escpos_align(b, Align::centre);
  escpos_bold(b, true);
  escpos_double(b, true);
  escpos_wrap(b, "QZT Desktop");
  escpos_double(b, false);
  escpos_bold(b, false);
  escpos_wrap(b, "Printer test");
  escpos_wrap(b, label);
  escpos_wrap(b, printed_at);
  escpos_align(b, Align::left);
  escpos_rule(b);
  // The ruler fills one line exactly: 42 columns, for example, would end in the digit 2.
  escpos_wrap(b, ruler_digits(1, static_cast<unsigned>(escpos_columns(b))));
  escpos_two_columns(b, "If this line fits exactly", "OK");
  escpos_rule(b);
  escpos_align(b, Align::centre);
  escpos_qr(b, kProductWebAddress, 5);
  escpos_wrap(b, "Quorvel");
  return escpos_end(std::move(b), kick_drawer);
}

}  // namespace qzt
