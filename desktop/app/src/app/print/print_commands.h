// The printing commands that print what their arguments describe: the drawer
// pulse, a receipt composed by the caller, the test page, a kitchen docket
// and the X/Z shift report; and the listing of the print queues. They need
// no signed-in user and touch no store (the shift report's filed copy
// excepted). Each builds its document on the worker and sends it through
// send_to_printer.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/command.h"
#include "print/docket.h"
#include "print/receipt.h"
#include "print/settings.h"
#include "print/shift_report.h"

namespace qzt {

// The width a receipt logo is rasterised to, in dots.
inline constexpr uint32_t kReceiptLogoWidth = 384;

// The print queues' names; any failure, a throw included, is [].
Answer list_printers(Job& job);

// The ten drawer-pulse bytes alone.
void open_drawer(HandlerCall call, Target target);

// A logo that does not read costs only the logo.
void print_receipt(HandlerCall call, Receipt receipt, Target target,
                   std::optional<Template> template_texts, std::optional<JobOptions> options,
                   std::optional<std::vector<std::uint8_t>> logo_png);

void print_test_page(HandlerCall call, Target target, std::string label, std::string printed_at,
                     std::optional<Paper> paper, std::optional<bool> kick_drawer);

void print_docket(HandlerCall call, Docket docket, Target target, std::optional<Paper> paper);

// Renders the page, files it when the filing settings ask for shift reports
// (waiting for that first), then prints the report on the target or, without
// one, shows the page in the print window. `today` is taken and ignored.
void print_shift_report(HandlerCall call, ShiftReport report, std::optional<Target> target,
                        std::optional<Paper> paper, std::optional<nlohmann::json> today);

// The title and file name of a report's page: "Z Report · {printed_at}" and
// "z-report-{date}.html", the kind's ASCII letters upper- and lower-cased,
// the date the first ten bytes of the UTC time stamp ("today" when those do
// not end on a character).
std::string shift_report_title(const ShiftReport& report);
std::string shift_report_file_name(const ShiftReport& report, std::string_view now_rfc3339);

}  // namespace qzt
