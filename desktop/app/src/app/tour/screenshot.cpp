#include "app/tour/screenshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "app/app.h"
#include "files.h"
#include "log.h"
#include "text/unicode.h"

namespace qzt {

namespace {

constexpr char kMainWindow[] = "main";
constexpr char kSummaryFailureText[] = "Couldn't write tour summary: ";

}  // namespace

bool bring_main_forward(platform::Shell& shell) {
  if (!shell.has_window(kMainWindow)) return false;
  // Each fails only when the window has closed since: nothing is left to
  // bring forward.
  (void)shell.unminimize(kMainWindow);
  (void)shell.show(kMainWindow);
  (void)shell.focus(kMainWindow);
  return true;
}

void on_global_shortcut(App& app, std::string_view, platform::ShortcutState state) {
  // Which shortcut it was does not matter: only one is registered.
  if (state != platform::ShortcutState::Pressed) return;
  auto& shell = app.shell();
  if (!bring_main_forward(shell)) return;
  if (auto refused = shell.emit(kGlobalShortcutEvent, "null")) {
    logger()->warn("the event {} was not sent: {}", kGlobalShortcutEvent, *refused);
  }
}

TourRequest read_tour_request(std::string_view text) {
  if (!is_valid_utf8(text)) return {};
  auto request = json::read<TourRequest>(text);
  if (!request) return {};
  return std::move(*request);
}

bool take_tour_request(App& app) {
  const std::filesystem::path path = app.state().data_dir / kTourRequestFile;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  // A file that cannot be read still starts the tour, with nothing given.
  std::optional<std::string> text = read_regular_file(path);
  // One that cannot be deleted is found again at the next look.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  TourRequest request = text ? read_tour_request(*text) : TourRequest{};
  auto& shell = app.shell();
  if (!bring_main_forward(shell)) return true;  // no page to hand it to: dropped
  if (auto refused = shell.emit(kScreenshotTourEvent, json::write(request))) {
    logger()->warn("the event {} was not sent: {}", kScreenshotTourEvent, *refused);
  }
  return true;
}

void tour_watcher(App& app, std::chrono::milliseconds period, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  for (;;) {
    {
      std::unique_lock lock(mutex);
      // Nothing but a stop request ends the wait early.
      (void)wake.wait_for(lock, stop, period, [] { return false; });
      if (stop.stop_requested()) return;
    }
    try {
      take_tour_request(app);
    } catch (...) {
      // A look that failed (out of memory) is left; the next one comes.
    }
  }
}

void spawn_tour_watcher(App& app, std::chrono::milliseconds period) {
  // "qzt-tour": the full name is longer than Linux's 15 bytes.
  app.background().spawn(kTourThreadName, "spawn screenshot tour watcher",
                         [&app, period](std::stop_token stop) { tour_watcher(app, period, stop); });
}

// ---- the commands

void capture_workspace_screenshot(HandlerCall call, std::optional<std::string>,
                                  std::optional<std::string>, std::optional<std::string>,
                                  std::optional<bool>, std::optional<std::string>) {
  std::move(call).finish(null_answer());
}

std::string tour_summary_text(const TourSummary& summary) { return json::write_pretty(summary); }

std::expected<void, std::string> write_tour_summary(const std::filesystem::path& data_dir,
                                                    const TourSummary& summary) {
  const std::string bytes = tour_summary_text(summary);
  const std::filesystem::path path = data_dir / kTourSummaryFile;
  if (auto written = write_private_file(path, bytes); !written) {
    return std::unexpected(kSummaryFailureText + errno_text(written.error()));
  }
  return {};
}

void finish_screenshot_tour(HandlerCall call, TourSummary summary) {
  auto written = write_tour_summary(call.state().data_dir, summary);
  if (!written) return std::move(call).finish(failure(std::move(written.error())));
  std::move(call).finish(null_answer());
}

}  // namespace qzt
