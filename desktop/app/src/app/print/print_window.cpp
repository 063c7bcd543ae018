/*
 * Turns a page of HTML into a numbered job and brings it up in the one print window.
 * show_print_job does the work: it settles the title, files a copy if wanted, puts the job in the
 * state's slot and then updates the open window or creates one. open_print_preview wraps it as a
 * command. A page fetches its job from the slot through get_print_job, and print_webview opens the
 * system dialog of a window that is already open.
 */
#include "app/print/print_window.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "app/app.h"
#include "app/filing/save_document.h"
#include "app/filing/stored_filing_settings.h"
#include "json/json.h"
#include "text/unicode.h"

namespace qzt {

namespace {

constexpr char kFallbackTitle[] = "Print preview";
constexpr double kDefaultSize = 920;

// fetch_add returns the old value, so the first id is 1 and 0 stays the id of a default PrintJob.
// Relaxed order is enough: the number only has to be unique, and no other data is published
// through it.
uint64_t next_job_id() {
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The five references of html_escape back to their characters, in one pass:
// a character made by decoding never starts another reference.
std::string decode_references(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kReferences[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&amp;", '&'}};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool decoded = false;
    if (text[i] == '&') {
      for (const auto& [reference, c] : kReferences) {
        // For "&amp;lt;" this matches "&amp;", writes '&' and jumps past the five bytes; "lt;"
        // then follows as plain text, giving "&lt;" and not '<'.
        if (text.substr(i).starts_with(reference)) {
          out += c;
          i += reference.size();
          decoded = true;
          break;
        }
      }
    }
    // An ampersand that starts none of the five references is copied as it is. Each round moves
    // `i` forward, so the loop ends.
    if (!decoded) out += text[i++];
  }
  return out;
}

std::optional<std::string> title_element(std::string_view html) {
  // Searched in an ASCII lower-case copy, so byte positions stay the page's.
  const std::string lower = ascii_lower(html);
  constexpr std::string_view kOpen = "<title>", kClose = "</title>";
  const std::size_t open = lower.find(kOpen);
  if (open == std::string::npos) return std::nullopt;
  const std::size_t start = open + kOpen.size();
  // Searching from `start` skips a closing tag that stands before the opening one; otherwise
  // `close - start` could wrap below zero. In "<title>A</title>" start is 7 and close is 8, which
  // cuts out one byte.
  const std::size_t close = lower.find(kClose, start);
  if (close == std::string::npos) return std::nullopt;
  const std::string_view text = trim_white_space(html.substr(start, close - start));
  if (text.empty()) return std::nullopt;
  return decode_references(text);
}

// With the range 440 to 1400, 300 becomes 440 and 700.5 becomes 701. The default lies inside both
// ranges used below, so it passes unchanged.
int window_size(std::optional<double> asked, double low, double high) {
  // Held to the range as a double first: any number then fits an int.
  return static_cast<int>(std::lround(std::clamp(asked.value_or(kDefaultSize), low, high)));
}

std::string window_title(std::string_view job_title) {
  return "QZT Desktop \u00B7 " + std::string(job_title);
}

}  // namespace

std::string print_job_title(const std::optional<std::string>& given, std::string_view html) {
  // A given title of nothing but white space counts as not given, and the page's own title is
  // tried next.
  if (given) {
    if (auto trimmed = trim_white_space(*given); !trimmed.empty()) return std::string(trimmed);
  }
  if (auto element = title_element(html)) return std::move(*element);
  return kFallbackTitle;
}

std::expected<PrintJob, std::string> show_print_job(App& app, const PrintJobRequest& request) {
  AppState& state = app.state();
  // No session is demanded here: whatever current_session returns is passed on to the filing
  // calls.
  const auto session = current_session(state);
  const FilingSettings settings = load_filing_settings(state, session);
  const std::string title = print_job_title(request.title, request.html);

  std::optional<SavedEntry> saved;
  if (request.file_copy && !request.preparing && settings.auto_save && settings.save_prints) {
    std::string name = title;
    // The trimmed name is only tested for being blank; the name passed on keeps its outer spaces.
    if (request.suggested_name && !trim_white_space(*request.suggested_name).empty()) {
      name = *request.suggested_name;
    }
    auto filed = save_document(app, session,
                               DocumentToFile{request.html, std::move(name), "html",
                                              request.activity, request.route, title},
                               false);
    // A failed filing leaves `saved` empty, and the job is still shown.
    if (filed) saved = std::move(*filed);
  }

  // The dialog flag needs all three conditions: a page still being prepared carries false even
  // when the caller and the settings ask for the dialog. A later call with the finished page makes
  // a new job with its own id.
  PrintJob job{next_job_id(),
               title,
               request.html,
               request.preparing,
               request.trigger && settings.auto_print_dialog && !request.preparing,
               std::move(saved)};
  // In the slot before the window is looked at: a page loading at any time
  // from now on reads this job.
  replace_print_job(state, job);

  platform::Shell& shell = app.shell();
  if (shell.has_window(kPrintWindowLabel)) {
    // Each fails only when the window has closed since; the job waits in
    // its slot for the next page that loads.
    (void)shell.set_title(kPrintWindowLabel, window_title(job.title));
    (void)shell.show(kPrintWindowLabel);
    (void)shell.unminimize(kPrintWindowLabel);
    (void)shell.focus(kPrintWindowLabel);
    (void)shell.emit_to(kPrintWindowLabel, kPrintJobEvent, json::write(job));
  } else {
    platform::WindowSpec window{.label = kPrintWindowLabel,
                                .route = kPrintWindowRoute,
                                .title = window_title(job.title),
                                .width = window_size(request.width, 440, 1400),
                                .height = window_size(request.height, 520, 1200),
                                .min_width = 420,
                                .min_height = 480};
    // create_window returns a value only when it was refused, so an empty result is success.
    if (auto refused = shell.create_window(window)) {
      return std::unexpected("Couldn't open print window: " + *refused);
    }
  }
  // This is the local job, not read back from the slot, which another call may have replaced by
  // now.
  return job;
}

void open_print_preview(HandlerCall call, std::string html, std::optional<std::string> title,
                        std::optional<std::string> suggested_name,
                        std::optional<std::string> activity, std::optional<std::string> route,
                        std::optional<double> width, std::optional<double> height,
                        std::optional<bool> trigger_print, std::optional<bool> preparing) {
  // An omitted `trigger_print` counts as true and an omitted `preparing` as false, so a bare call
  // is treated as a finished page to print.
  const PrintJobRequest request{.html = std::move(html),
                                .title = std::move(title),
                                .suggested_name = std::move(suggested_name),
                                .activity = std::move(activity),
                                .route = std::move(route),
                                .width = width,
                                .height = height,
                                .trigger = trigger_print.value_or(true),
                                .preparing = preparing.value_or(false),
                                .file_copy = true};
  auto job = show_print_job(call.app(), request);
  if (!job) return std::move(call).finish(failure(std::move(job.error())));
  std::move(call).finish(json_answer(json::write(*job)));
}

Answer get_print_job(App& app) { return json::write(copy_print_job(app.state())); }

Answer print_webview(App& app, std::optional<std::string> label) {
  // This default has to stay equal to kPrintWindowLabel, or a call without a label would look for
  // a different window from the one show_print_job opens.
  const std::string window = label.value_or("print");
  auto& shell = app.shell();
  if (!shell.has_window(window)) return failure("Window '" + window + "' isn't open.");
  if (auto error = shell.open_print_dialog(window)) {
    return failure("Couldn't open the system print dialog: " + *error);
  }
  return null_answer();
}

}  // namespace qzt
