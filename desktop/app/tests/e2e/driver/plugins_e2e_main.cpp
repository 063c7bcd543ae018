// Test build of the program itself: its start-up, dispatcher and plug-ins,
// with the plug-ins' test page embedded and a few test commands ("e2e_...",
// answered before the program's) for the page to report through. Lines
// starting with "E2E-" on standard output are read by run_e2e.sh and
// tools/measure-shell.sh.
//
//   qzt-plugins-e2e [--route ROUTE]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/platform/gtk/gtk_shell.h"
#include "app/startup.h"
#include "plugins_e2e_asset.h"

namespace {

namespace p = qzt::platform;
using nlohmann::json;

std::mutex out_mutex;
// Called from several threads, so the lock keeps lines whole. The flush lets a script on the other
// end of a pipe see a line at once, and it is also needed at the end, because main leaves through
// _Exit, which need not flush.
void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Wall clock time in nanoseconds since the epoch, so a script can set it against a time taken in
// another process.
long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct Driver {
  p::Shell* shell = nullptr;
  int life = 1;
  std::mutex mutex;
  // Guarded by the mutex, as are the commands that add to it and read it.
  json acks = json::array();
  std::string timed;  // the command timed now, empty when none
  // One entry per arrival of the timed command; n arrivals give n - 1 gaps.
  std::vector<std::chrono::steady_clock::time_point> arrivals;

  // Test commands; false for the program's own.
  bool invoke(const p::Call& call, p::Reply& reply) {
    // Comes before the prefix test, so the program's own commands can be timed too; they are noted
    // here and then go on to the program.
    if (!timed.empty() && call.command == timed)
      arrivals.push_back(std::chrono::steady_clock::now());
    // Returning false leaves the reply untouched for the program's handler to answer.
    if (!call.command.starts_with("e2e_")) return false;
    json args = json::parse(call.args_json);
    const std::string& cmd = call.command;
    if (cmd == "e2e_life") {
      reply.resolve(std::to_string(life));
    } else if (cmd == "e2e_go") {
      // True once the test script has left "qzt-plugins-e2e-go" beside the life counter.
      const char* data = std::getenv("XDG_DATA_HOME");
      // With no data folder set there is no place for a script to leave the file, so the page may
      // go on at once.
      bool go = data == nullptr ||
                std::filesystem::exists(std::filesystem::path(data) / "qzt-plugins-e2e-go");
      reply.resolve(go ? "true" : "false");
    } else if (cmd == "e2e_say") {
      say(args.value("line", ""));
      reply.resolve("null");
    } else if (cmd == "e2e_open_window") {
      p::WindowSpec window{
          args.value("label", ""), args.value("route", ""), "QZT Desktop · print", 420, 320, 0, 0};
      // The reply moves into the thread and is given only once the window exists or has failed.
      // The thread is never joined, so it needs the driver to outlive it, which the static in main
      // provides.
      std::thread([this, window, r = std::move(reply)]() mutable {
        auto error = shell->create_window(window);
        error ? r.reject(*error) : r.resolve("null");
      }).detach();
    } else if (cmd == "e2e_ack") {
      std::lock_guard lock(mutex);
      acks.push_back({{"window", call.window}, {"detail", args.value("detail", "")}});
      reply.resolve("null");
    } else if (cmd == "e2e_acks") {
      std::lock_guard lock(mutex);
      reply.resolve(acks.dump());
    } else if (cmd == "e2e_first_frame") {
      say("E2E-FIRST-FRAME " + std::to_string(now_ns()));
      reply.resolve("null");
    } else if (cmd == "e2e_timing_begin") {
      arrivals.clear();
      // Room is set aside first, so that up to 2048 arrivals are noted without a reallocation
      // disturbing the times.
      arrivals.reserve(2048);
      timed = args.value("command", "");
      reply.resolve("null");
    } else if (cmd == "e2e_timing_end") {
      // Has to come before the name is cleared, as the report prints it.
      report_round_trips();
      timed.clear();
      reply.resolve("null");
    } else if (cmd == "e2e_report") {
      say("E2E-REPORT " + args.dump());
      reply.resolve("null");
    } else {
      // An unknown name with the test prefix is left to the program, which then answers it like
      // any other command.
      return false;
    }
    return true;
  }

  // Measures from one arrival to the next, which equals a round trip only if the page sends each
  // call after the answer to the last.
  void report_round_trips() {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
      gaps.push_back(
          std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
    }
    // Fewer than two arrivals leave nothing to report, and the index below needs at least one gap.
    if (gaps.empty()) return;
    std::ranges::sort(gaps);
    // Picks a measured gap, rounding the position down: with 100 gaps the median is at index 49
    // (0.5 * 99 = 49.5) and p95 at index 94 (94.05).
    auto at = [&](double q) { return gaps[static_cast<std::size_t>(q * (gaps.size() - 1))]; };
    say("E2E-RTT command=" + timed + " calls=" + std::to_string(gaps.size()) +
        " median_ms=" + std::to_string(at(0.5)) + " p95_ms=" + std::to_string(at(0.95)) +
        " p99_ms=" + std::to_string(at(0.99)));
  }
};

constexpr char kUsage[] =
    "usage: qzt-plugins-e2e [--route ROUTE] [other arguments]\n"
    "  the program's own start-up, dispatcher and plug-ins with the plug-ins' test page,\n"
    "  for run_e2e.sh and tools/measure-shell.sh: reports on standard output in lines\n"
    "  starting \"E2E-\"; counts its lives in $XDG_DATA_HOME/qzt-plugins-e2e-life.\n"
    "  --route ROUTE  the main window's route (default index.html)\n"
    "  --help         show this and exit\n"
    "Other arguments are kept for a restart, as the program keeps them.\n";

// The life of this process image, counted in a file of the data folder's
// parent, so a restart (an exec in place) knows it is the second.
int count_life() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data == nullptr) return 1;
  std::filesystem::path file = std::filesystem::path(data) / "qzt-plugins-e2e-life";
  int life = 0;
  // If the file is missing the read fails and leaves the 0, so the first life is 1. The next start
  // reads 1 and writes 2.
  std::ifstream(file) >> life;
  std::ofstream(file, std::ios::trunc) << ++life;
  return life;
}

}  // namespace

int main(int argc, char** argv) {
  std::string route = "index.html";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Leaves before the life is counted, so asking for help does not disturb a test's count.
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--route") {
      if (i + 1 == argc) {
        std::fprintf(stderr, "qzt-plugins-e2e: --route needs a route\n%s", kUsage);
        return 2;
      }
      route = argv[++i];
    }
  }
  // Static, so the handler below can use it without capturing it and it stays alive for the
  // detached threads.
  static Driver driver;
  driver.life = count_life();
  say("E2E-PID " + std::to_string(::getpid()) + " life " + std::to_string(driver.life));
  std::string args_line = "E2E-ARGS";
  for (int i = 1; i < argc; ++i) args_line += std::string(" ") + argv[i];
  say(args_line);

  qzt::RunOptions options;
  options.assets = p::plugins_e2e_asset;
  // The whole command line is handed over, --route included, so a restart made with it opens the
  // same page.
  options.arguments.assign(argv, argv + argc);
  int status = qzt::run(
      [route](p::Config config) -> std::expected<std::unique_ptr<p::Shell>, std::string> {
        config.main_window.route = route;
        // The program's handler is copied out before the member is replaced. The test commands are
        // tried first, and the program sees a call only when the driver returns false.
        p::InvokeHandler program = config.on_invoke;
        config.on_invoke = [program](const p::Call& call, p::Reply& reply) {
          return driver.invoke(call, reply) || (program && program(call, reply));
        };
        auto made = p::make_gtk_shell(std::move(config));
        // A borrowed pointer: ownership goes back to the caller with the result. On an error it
        // stays null.
        if (made) driver.shell = made->get();
        return made;
      },
      std::move(options));
  say("E2E-EXIT " + std::to_string(status));
  // Ends the process without running destructors of static objects, so a window thread still at
  // work cannot meet a destroyed driver.
  std::_Exit(status);
}
