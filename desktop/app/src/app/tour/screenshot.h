// The global quick-capture shortcut and the screenshot tour. Both bring the
// window `main` forward and hand over to its page by an event. A tool
// outside the program starts the tour by dropping "screenshot-tour.json" into
// the data folder; a watcher thread consumes the file, and the page reports
// back through `finish_screenshot_tour`, whose summary lands next to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.h"
#include "app/platform/shell.h"
#include "json/json.h"

namespace qzt {

class App;

inline constexpr char kGlobalShortcutEvent[] = "qzt:global-orlenza";
inline constexpr char kScreenshotTourEvent[] = "qzt:screenshot-tour";
inline constexpr char kTourRequestFile[] = "screenshot-tour.json";
inline constexpr char kTourSummaryFile[] = "screenshot-tour-done.json";
// Linux keeps at most 15 bytes of a thread's name, so the watcher's full
// name "qzt-screenshot-tour" is shortened to this.
inline constexpr char kTourThreadName[] = "qzt-tour";
inline constexpr std::chrono::milliseconds kTourWatchPeriod{1200};

// The request file's content and the payload of the tour event; both values
// are passed to the page unchanged.
struct TourRequest {
  std::optional<std::string> copy_dir;
  std::optional<uint64_t> delay_ms;
  bool operator==(const TourRequest&) const = default;
};

constexpr auto json_record(json::of<TourRequest>) {
  return json::record("TourRequest", json::field("copy_dir", &TourRequest::copy_dir),
                      json::field("delay_ms", &TourRequest::delay_ms));
}

// What the page reports at the end of the tour; written to the summary file.
struct TourSummary {
  std::string completed_at;
  uint64_t count = 0;
  std::vector<std::string> files;
  std::vector<std::string> errors;
};

constexpr auto json_record(json::of<TourSummary>) {
  return json::record("TourSummary", json::field("completed_at", &TourSummary::completed_at),
                      json::field("count", &TourSummary::count),
                      json::field("files", &TourSummary::files),
                      json::field("errors", &TourSummary::errors));
}

// Asks the shell to unminimize, show and focus `main`, in this order, each
// whatever the one before answered. False (and nothing asked) when there is
// no window `main`.
bool bring_main_forward(platform::Shell& shell);

// The shortcut plug-in's handler, for every press and release of any
// registered shortcut: a press brings `main` forward and sends
// "qzt:global-orlenza" (payload null) to every window. A window that cannot
// be raised is passed over; an event the shell refuses is logged.
void on_global_shortcut(App& app, std::string_view accelerator, platform::ShortcutState state);

// The request file's text as a TourRequest; both values absent when the
// text is not UTF-8 or not a valid TourRequest.
TourRequest read_tour_request(std::string_view text);

// One look of the watcher: when the request file is there, reads it, deletes
// it and, when `main` exists, brings it forward and sends the tour event.
// Answers whether a file was found.
bool take_tour_request(App& app);

// The watcher's body: a look every `period`, until `stop` is requested.
// The program's watcher is never stopped; an application destroyed in a
// test stops its watcher this way.
void tour_watcher(App& app, std::chrono::milliseconds period = kTourWatchPeriod,
                  std::stop_token stop = {});

// Starts the detached thread "qzt-tour" running tour_watcher, for the life
// of the application. A thread that cannot be started logs "spawn
// screenshot tour watcher" and the reason at error level, then aborts the
// process.
void spawn_tour_watcher(App& app, std::chrono::milliseconds period = kTourWatchPeriod);

// The commands; both do their work in the handler and need no session.
// The page takes the screenshot itself: the arguments are only decoded.
void capture_workspace_screenshot(HandlerCall call, std::optional<std::string> suggested_name,
                                  std::optional<std::string> route,
                                  std::optional<std::string> title, std::optional<bool> quiet,
                                  std::optional<std::string> copy_dir);
// Writes the summary pretty-printed to "screenshot-tour-done.json".
void finish_screenshot_tour(HandlerCall call, TourSummary summary);

// The summary file's bytes, and writing them to the data folder (a failure
// is "Couldn't write tour summary: " and the reason).
std::string tour_summary_text(const TourSummary& summary);
std::expected<void, std::string> write_tour_summary(const std::filesystem::path& data_dir,
                                                    const TourSummary& summary);

}  // namespace qzt
