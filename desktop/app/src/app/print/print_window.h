// The print window: the job it shows (kept in the state's print_job slot),
// the window `print` opened at "/print" or reused, the job's copy filed when
// the filing settings ask for it, and the commands that show a page the
// interface built, hand the job to the window and open its print dialog.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/command.h"
#include "app/print_job.h"

namespace qzt {

inline constexpr char kPrintWindowLabel[] = "print";
inline constexpr char kPrintWindowRoute[] = "/print";
// Sent to an open print window with each new job.
inline constexpr char kPrintJobEvent[] = "print:job";

struct PrintJobRequest {
  std::string html;  // the whole page, shown unchanged
  std::optional<std::string> title;
  std::optional<std::string> suggested_name;  // of the filed copy
  std::optional<std::string> activity;        // the filing category key
  std::optional<std::string> route;           // the interface page it came from
  std::optional<double> width;                // logical pixels of a new window
  std::optional<double> height;
  bool trigger = true;     // let the page open the system print dialog
  bool preparing = false;  // still being prepared: no copy, no dialog
  bool file_copy = true;   // file a copy when the settings ask for printed pages
};

// The job's title: the given one trimmed; else the text of the page's first
// "<title>" element (the exact tag in any letter case, up to the next
// "</title>"), trimmed, its &lt; &gt; &quot; &#39; &amp; decoded once each;
// else "Print preview".
std::string print_job_title(const std::optional<std::string>& given, std::string_view html);

// Makes the job (next id, title, the filed copy in `saved` when filed),
// puts it in the slot, then shows it: an open window `print` is retitled
// "QZT Desktop · {title}", shown, unminimized and focused (keeping its size)
// and gets "print:job"; otherwise the window is created at "/print" with the
// size held to 440..1400 x 520..1200 (920 x 920 when none is given).
// Fails only with "Couldn't open print window: {}"; the job stays in the
// slot. Filing failures and those of an open window are passed over. Takes
// the store lock itself (the filing settings), so never under it.
std::expected<PrintJob, std::string> show_print_job(App& app, const PrintJobRequest& request);

// The commands answered on the main thread: the job in the slot (null
// before the first), and the system print dialog of an open window (`print`
// when no label is given).
Answer get_print_job(App& app);
Answer print_webview(App& app, std::optional<std::string> label);

// The command: shows the interface's page, filing a copy when asked.
void open_print_preview(HandlerCall call, std::string html, std::optional<std::string> title,
                        std::optional<std::string> suggested_name,
                        std::optional<std::string> activity, std::optional<std::string> route,
                        std::optional<double> width, std::optional<double> height,
                        std::optional<bool> trigger_print, std::optional<bool> preparing);

}  // namespace qzt
