/*
 * Lays out a preparation ticket in one pass over an EscPosBuilder: a centred heading, the items
 * between two rules, then the closing tail. Bold and double size stay on in the printer until
 * switched off, so each large part turns them on before its text and off after it. A table,
 * cashier or note that is blank after trimming prints no line.
 */
#include "print/docket.h"

#include <fmt/format.h>

#include "print/escpos.h"
#include "print/text_layout.h"
#include "text/unicode.h"

namespace qzt {

std::vector<std::uint8_t> docket_escpos(const Docket& docket, Paper paper) {
  EscPosBuilder b = escpos_begin(paper);
  escpos_align(b, Align::centre);
  escpos_bold(b, true);
  escpos_double(b, true);
  const std::string_view station = trim_white_space(docket.station);
  // Upper-cased before folding, so that "straße" prints STRASSE.
  escpos_wrap(b, upper_case(station.empty() ? std::string_view("ORDER") : station));
  if (docket.table_name) {
    if (auto table = trim_white_space(*docket.table_name); !table.empty()) escpos_wrap(b, table);
  }
  escpos_double(b, false);
  escpos_bold(b, false);
  escpos_wrap(b, docket.printed_at);
  if (docket.cashier) {
    if (auto cashier = trim_white_space(*docket.cashier); !cashier.empty()) escpos_wrap(b, cashier);
  }

  escpos_align(b, Align::left);
  escpos_rule(b);
  for (const DocketLine& line : docket.lines) {
    escpos_bold(b, true);
    // Must precede the wrap, which takes its width from this state: 24 columns instead of 48 on
    // the wider roll.
    escpos_double(b, true);
    escpos_wrap(b, fmt::format("{}x {}", format_qty(line.qty), line.name));
    escpos_double(b, false);
    escpos_bold(b, false);
    // Modifiers are not trimmed or skipped, so an empty one still prints its marker.
    for (const std::string& modifier : line.modifiers)
      escpos_wrap(b, fmt::format("   > {}", modifier));
    if (line.note) {
      if (auto note = trim_white_space(*line.note); !note.empty()) {
        escpos_wrap(b, fmt::format("   > {}", note));
      }
    }
  }
  escpos_rule(b);
  return escpos_end(std::move(b), false);
}

}  // namespace qzt
