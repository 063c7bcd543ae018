/*
 * Turns receipts, dockets, test pages and shift reports into printer bytes and hands them to
 * send_to_printer together with the call, which is answered from there. A shift report takes a
 * longer way: its page is filed in a job first, and only then is it sent to a printer or shown in
 * a print window. Missing options fall back to defaults here, before any bytes are made.
 */
#include "app/print/print_commands.h"

#include <exception>
#include <utility>

#include "app/app.h"
#include "app/filing/save_document.h"
#include "app/filing/stored_filing_settings.h"
#include "app/print/print_window.h"
#include "app/print/send.h"
#include "log.h"
#include "print/queues.h"
#include "print/raster.h"
#include "print/raw.h"
#include "print/shift_report_html.h"
#include "print/test_page.h"
#include "text/unicode.h"
#include "timefmt.h"

namespace qzt {

namespace {

constexpr double kShiftWindowWidth = 520;
constexpr double kShiftWindowHeight = 780;

// Files the report's page when the settings ask for shift reports; a
// failure is logged, the report is printed all the same.
void file_shift_report(App& app, const std::string& page, const std::string& file_name,
                       const std::string& title) {
  const auto session = current_session(app.state());
  const FilingSettings settings = load_filing_settings(app.state(), session);
  // Both switches must be on; filing in general doesn't bring in shift reports by itself.
  if (!settings.auto_save || !settings.save_shift_reports) return;
  auto filed = save_document(
      app, session, DocumentToFile{page, file_name, "html", "shifts", "/till", title}, false);
  // The failure ends here in the log, so the caller has no outcome to pass on.
  if (!filed) logger()->warn("the shift report {} is not filed: {}", title, filed.error());
}

}  // namespace

Answer list_printers(Job& job) {
  try {
    // Listing and writing share the try block, so an exception from either ends in the same empty
    // list.
    return json_answer(json::write(list_printer_queues(job.app().print_queues())));
  } catch (...) {
    // The page shows no printer rather than an error; the log says why.
    logger()->warn("listing the printer queues failed: the listing ended abnormally");
    return json_answer("[]");
  }
}

// The drawer is opened by a print job that holds nothing but the kick bytes.
void open_drawer(HandlerCall call, Target target) {
  send_to_printer(std::move(call), std::move(target), drawer_kick_bytes());
}

void print_receipt(HandlerCall call, Receipt receipt, Target target,
                   std::optional<Template> template_texts, std::optional<JobOptions> options,
                   std::optional<std::vector<std::uint8_t>> logo_png) {
  std::optional<RasterImage> logo;
  if (logo_png) {
    // A logo that can't be turned into a raster is dropped and the receipt prints without it.
    if (auto raster = logo_to_raster(*logo_png, kReceiptLogoWidth)) logo = std::move(*raster);
  }
  const JobOptions job = options.value_or(JobOptions{});
  // The raster is passed as a pointer into this frame, null for no logo; the finished bytes are
  // all that goes on to the printer.
  auto bytes = receipt_escpos(receipt, template_texts.value_or(Template{}), logo ? &*logo : nullptr,
                              job.paper, job.kick_drawer);
  send_to_printer(std::move(call), std::move(target), std::move(bytes));
}

void print_test_page(HandlerCall call, Target target, std::string label, std::string printed_at,
                     std::optional<Paper> paper, std::optional<bool> kick_drawer) {
  // Without options a test page is laid out for 58 mm paper and leaves the drawer shut.
  auto bytes =
      test_page_escpos(paper.value_or(Paper::mm58), label, printed_at, kick_drawer.value_or(false));
  send_to_printer(std::move(call), std::move(target), std::move(bytes));
}

void print_docket(HandlerCall call, Docket docket, Target target, std::optional<Paper> paper) {
  send_to_printer(std::move(call), std::move(target),
                  docket_escpos(docket, paper.value_or(Paper::mm58)));
}

std::string shift_report_title(const ShiftReport& report) {
  // Kind "z" printed at "18:05" gives "Z Report · 18:05".
  return ascii_upper(report.kind) + " Report \u00B7 " + report.printed_at;
}

std::string shift_report_file_name(const ShiftReport& report, std::string_view now) {
  // The first ten bytes, unless they end inside a character.
  const bool whole =
      now.size() == 10 || (now.size() > 10 && (static_cast<unsigned char>(now[10]) & 0xC0) != 0x80);
  // For "YYYY-MM-DDThh:mm" the byte at index 10 is 'T', 0x54; masked with 0xC0 it is 0x40, not
  // 0x80, so the cut is clean and the date is kept. A continuation byte there, such as 0xA9, masks
  // to 0x80 and gives "today", as does a text shorter than ten bytes. Kind "Z" then makes
  // "z-report-today.html".
  const std::string date = whole ? std::string(now.substr(0, 10)) : std::string("today");
  return ascii_lower(report.kind) + "-report-" + date + ".html";
}

void print_shift_report(HandlerCall call, ShiftReport report, std::optional<Target> target,
                        std::optional<Paper> paper, std::optional<nlohmann::json>) {
  // Page, title and name are made once, so the filed copy and the print window carry the same
  // text, and the clock is read a single time even around midnight.
  std::string page = shift_report_html(report);
  std::string title = shift_report_title(report);
  std::string file_name = shift_report_file_name(report, now_rfc3339());
  // Taken before the call is moved into run_job; the filing job uses this reference.
  App& app = call.app();
  // The filing job's own copies, made before the call (its arguments are
  // evaluated in no fixed order, and the second takes the originals).
  auto filing = [&app, page_copy = page, name_copy = file_name, title_copy = title]() -> Answer {
    file_shift_report(app, page_copy, name_copy, title_copy);
    return null_answer();
  };
  // The second function runs after the filing has ended and gets the call back, so a report is
  // never printed while its copy is still being written. It owns the report and the texts, because
  // this function has returned by then.
  std::move(call).run_job(
      std::move(filing),
      // The filing's outcome, even a job that ended abnormally, is ignored.
      [report = std::move(report), target = std::move(target), paper, page = std::move(page),
       title = std::move(title),
       file_name = std::move(file_name)](HandlerCall done, Answer) mutable {
        // A target means raw bytes to that printer, and only there does the paper width matter;
        // without one the HTML page opens in a window.
        if (target) {
          auto bytes = shift_report_escpos(report, paper.value_or(Paper::mm58));
          return send_to_printer(std::move(done), std::move(*target), std::move(bytes));
        }
        // The report files its own copy (above), so the window files none.
        const PrintJobRequest request{.html = std::move(page),
                                      .title = std::move(title),
                                      .suggested_name = std::move(file_name),
                                      .activity = "shifts",
                                      .route = "/till",
                                      .width = kShiftWindowWidth,
                                      .height = kShiftWindowHeight,
                                      .trigger = true,
                                      .preparing = false,
                                      .file_copy = false};
        auto shown = show_print_job(done.app(), request);
        // The window's error is moved out only when showing it failed; otherwise the page gets
        // null.
        std::move(done).finish(shown ? null_answer() : failure(std::move(shown.error())));
      });
}

}  // namespace qzt
