#include "screenshot.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "app.h"
#include "log.h"
#include "text/unicode.h"

namespace qzt {

namespace {

constexpr char kMainWindow[] = "main";
constexpr char kSummaryFailureText[] = "Couldn't write tour summary: ";

std::string errno_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

// The whole file; none when it cannot be opened or read, or is not a plain
// file. The request comes from outside: a pipe is not waited on and a
// device is not read without end.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Writes every byte; false with errno set when the system refuses.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool bring_main_forward(platform::Shell& shell) {
  if (!shell.has_window(kMainWindow)) return false;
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
  (void)shell.emit(kGlobalShortcutEvent, "null");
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
  std::optional<std::string> text = read_whole_file(path);
  // One that cannot be deleted is found again at the next look.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  TourRequest request = text ? read_tour_request(*text) : TourRequest{};
  auto& shell = app.shell();
  if (!bring_main_forward(shell)) return true;  // no page to hand it to: dropped
  (void)shell.emit(kScreenshotTourEvent, json::write(request));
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
  try {
    std::thread thread([&app, period, lease = app.background().lease()] {
      tour_watcher(app, period, lease.stop_token());
    });
    // Named before it runs. "qzt-tour": the full name is longer than
    // Linux's 15 bytes.
    pthread_setname_np(thread.native_handle(), kTourThreadName);
    thread.detach();
  } catch (const std::system_error& error) {
    auto log = logger();
    log->error("spawn screenshot tour watcher: {}", error.what());
    log->flush();
    std::abort();
  }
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
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(kSummaryFailureText + errno_text(errno));
  bool written = write_all(fd, bytes);
  int code = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    code = errno;
  }
  if (!written) return std::unexpected(kSummaryFailureText + errno_text(code));
  return {};
}

void finish_screenshot_tour(HandlerCall call, TourSummary summary) {
  auto written = write_tour_summary(call.state().data_dir, summary);
  if (!written) return std::move(call).finish(failure(std::move(written.error())));
  std::move(call).finish(null_answer());
}

}  // namespace qzt
