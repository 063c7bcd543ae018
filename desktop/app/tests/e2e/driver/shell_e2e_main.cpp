// Test build of the window shell: the embedded test page drives the bridge
// and reports through commands of the small handler below. Lines starting
// with "E2E-" on standard output are read by run_e2e.sh and
// tools/measure-shell.sh; standard input takes control lines ("open LABEL",
// "print LABEL", "close LABEL").
//
//   qzt-shell-e2e [--route ROUTE] [--exit-after-setup] [--no-sandbox]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/gtk/gtk_shell.h"
#include "app/platform/shell_config.h"
#include "e2e_asset.h"
#include "log.h"

namespace {

namespace p = qzt::platform;
using nlohmann::json;

constexpr char kShortcut[] = "CommandOrControl+Shift+Space";

constexpr char kUsage[] =
    "usage: qzt-shell-e2e [--route ROUTE] [--exit-after-setup] [--no-sandbox]\n"
    "  the window shell alone with its test page, for run_e2e.sh and\n"
    "  tools/measure-shell.sh: reports on standard output in lines starting \"E2E-\" and\n"
    "  takes \"open LABEL\", \"print LABEL\" and \"close LABEL\" on standard input.\n"
    "  --route ROUTE       the main window's route (default index.html)\n"
    "  --exit-after-setup  close the main window once the shell is set up\n"
    "  --no-sandbox        without the web process sandbox\n"
    "  --help              show this and exit\n"
    "Reads QZT_E2E_CONSOLE (set: the page's console goes to standard output).\n";

std::mutex out_mutex;
void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string text_of(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int int_of(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_number_integer() ? it->get<int>() : 0;
}

// Runs work on its own thread, as a command runtime's worker would.
template <class F>
void on_worker(p::Reply& reply, F work) {
  std::thread([r = std::move(reply), work = std::move(work)]() mutable { work(r); }).detach();
}

void answer_error(p::Reply& reply, const p::ShellError& error) {
  if (error) {
    reply.reject(*error);
  } else {
    reply.resolve("null");
  }
}

struct Driver {
  p::Shell* shell = nullptr;
  std::mutex mutex;
  json acks = json::array();
  // Arrival times of app_info calls while a round-trip run is on.
  std::atomic<bool> timing{false};
  std::vector<std::chrono::steady_clock::time_point> arrivals;

  bool invoke(const p::Call& call, p::Reply& reply) {
    if (timing && call.command == "app_info") arrivals.push_back(std::chrono::steady_clock::now());
    json args = json::parse(call.args_json);  // the shell passes only objects
    const std::string& cmd = call.command;
    if (cmd == "app_info") {
      reply.resolve(R"({"name":"QZT Desktop","version":"2.0.6","platform":"linux"})");
    } else if (cmd == "echo") {
      reply.resolve(args.value("value", json()).dump());
    } else if (cmd == "fail") {
      reply.reject(text_of(args, "text"));
    } else if (cmd == "bad_utf8") {
      // Texts with bytes that are not UTF-8, as a file name may have.
      if (args.value("ok", false)) {
        reply.resolve("\"bad \xff text\"");
      } else {
        reply.reject("bad \xff\xfe text");
      }
    } else if (cmd == "sleep") {
      int ms = int_of(args, "ms");
      std::string tag = text_of(args, "tag");
      on_worker(reply, [ms, tag](p::Reply& r) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        r.resolve(json(tag).dump());
      });
    } else if (cmd == "large") {
      // `mib` MiB made here and answered from a worker: a JSON string of
      // letters ("answer"), one of bytes that are not UTF-8
      // ("hostile_answer"), or a failure text that starts with the answer's
      // mark and holds such bytes and a NUL.
      std::size_t size = static_cast<std::size_t>(int_of(args, "mib")) << 20;
      std::string kind = text_of(args, "kind");
      on_worker(reply, [size, kind](p::Reply& r) {
        if (kind == "answer") {
          std::string text(size + 2, 'a');
          text.front() = text.back() = '"';
          r.resolve(std::move(text));
        } else if (kind == "hostile_answer") {
          std::string text(size + 2, '\xff');
          text.front() = text.back() = '"';
          r.resolve(std::move(text));
        } else {
          std::string text(size, 'f');
          text.replace(0, 3, "\x01\xfe\xff");
          text[size / 2] = '\0';
          r.reject(std::move(text));
        }
      });
    } else if (cmd == "drop") {
      // Taken but never answered: the dropped reply must still reach the page.
      on_worker(reply, [](p::Reply&) {});
    } else if (cmd == "open_window") {
      p::WindowSpec window_spec{text_of(args, "label"),    text_of(args, "route"),
                         text_of(args, "title"),    int_of(args, "width"),
                         int_of(args, "height"),    int_of(args, "min_width"),
                         int_of(args, "min_height")};
      on_worker(reply, [this, window_spec](p::Reply& r) { answer_error(r, shell->create_window(window_spec)); });
    } else if (cmd == "has_window") {
      std::string label = text_of(args, "label");
      on_worker(reply, [this, label](p::Reply& r) {
        r.resolve(shell->has_window(label) ? "true" : "false");
      });
    } else if (cmd == "set_title") {
      std::string label = text_of(args, "label"), title = text_of(args, "title");
      on_worker(reply, [this, label, title](p::Reply& r) {
        answer_error(r, shell->set_title(label, title));
      });
    } else if (cmd == "emit") {
      std::string label = text_of(args, "label"), event = text_of(args, "event");
      std::string payload =
          args.contains("raw") ? text_of(args, "raw") : args.value("payload", json()).dump();
      on_worker(reply, [this, label, event, payload](p::Reply& r) {
        answer_error(
            r, label.empty() ? shell->emit(event, payload) : shell->emit_to(label, event, payload));
      });
    } else if (cmd == "ack") {
      json entry = {{"window", call.window},
                    {"event", text_of(args, "event")},
                    {"payload", args.value("payload", json())}};
      say("E2E-ACK " + call.window + " " + text_of(args, "event"));
      std::lock_guard lock(mutex);
      acks.push_back(entry);
      reply.resolve("null");
    } else if (cmd == "acks") {
      std::lock_guard lock(mutex);
      reply.resolve(acks.dump());
    } else if (cmd == "print_dialog") {
      answer_error(reply, shell->open_print_dialog(text_of(args, "label")));
    } else if (cmd == "csp") {
      reply.resolve(json(p::kContentSecurityPolicy).dump());
    } else if (cmd == "first_frame") {
      timespec ts{};
      clock_gettime(CLOCK_REALTIME, &ts);
      say("E2E-FIRST-FRAME " +
          std::to_string(static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec));
      reply.resolve("null");
    } else if (cmd == "timing_begin") {
      arrivals.clear();
      arrivals.reserve(2048);
      timing = true;
      reply.resolve("null");
    } else if (cmd == "timing_end") {
      timing = false;
      report_round_trips();
      reply.resolve("null");
    } else if (cmd == "busy_worker") {
      // A worker that keeps asking the shell for work on the main thread,
      // up to and past shut-down: it must not keep the process alive.
      std::thread([this] {
        for (;;) {
          shell->has_window("main");
          shell->emit("e2e:tick", "null");
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }).detach();
      reply.resolve("null");
    } else if (cmd == "report") {
      say("E2E-REPORT " + args.dump());
      reply.resolve("null");
    } else {
      return false;
    }
    return true;
  }

  // One round trip is the gap between two consecutive arrivals of sequential
  // calls: JS -> native -> JS and the page's next call.
  void report_round_trips() {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
      gaps.push_back(
          std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
    }
    if (gaps.empty()) return;
    std::ranges::sort(gaps);
    auto at = [&](double q) { return gaps[static_cast<std::size_t>(q * (gaps.size() - 1))]; };
    say("E2E-RTT calls=" + std::to_string(gaps.size()) + " median_ms=" + std::to_string(at(0.5)) +
        " p95_ms=" + std::to_string(at(0.95)) + " p99_ms=" + std::to_string(at(0.99)));
  }

  void shortcut(const std::string& accelerator, p::ShortcutState state) {
    say(std::string("E2E-SHORTCUT ") +
        (state == p::ShortcutState::Pressed ? "pressed " : "released ") + accelerator);
    if (state != p::ShortcutState::Pressed || !shell->has_window("main")) return;
    shell->unminimize("main");
    shell->show("main");
    shell->focus("main");
    shell->emit("qzt:global-orlenza", "null");
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string route = "index.html";
  bool exit_after_setup = false;
  bool sandbox = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--route" && i + 1 < argc) {
      route = argv[++i];
    } else if (arg == "--exit-after-setup") {
      exit_after_setup = true;
    } else if (arg == "--no-sandbox") {
      sandbox = false;  // for measuring what the sandbox costs
    } else if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      const std::string why =
          arg == "--route" ? "--route needs a route" : "unknown option \"" + arg + "\"";
      std::fprintf(stderr, "qzt-shell-e2e: %s\n%s", why.c_str(), kUsage);
      return 2;
    }
  }
  qzt::init_logging({});

  static Driver driver;
  p::WindowSpec main_window = p::main_window_spec();
  main_window.route = route;
  p::Config config{
      .app_id = "com.tarnviklabs.qzt.desktop.e2e",
      .scheme = p::kScheme,
      .csp = p::kContentSecurityPolicy,
      .assets = p::e2e_asset,
      .main_window = main_window,
      .on_invoke = [](const p::Call& call, p::Reply& reply) { return driver.invoke(call, reply); },
      .on_shortcut = [](const std::string& accelerator,
                        p::ShortcutState state) { driver.shortcut(accelerator, state); },
  };
  p::GtkShellOptions options;
  options.console_to_stdout = std::getenv("QZT_E2E_CONSOLE") != nullptr;
  options.sandbox = sandbox;
  auto made = p::make_gtk_shell(std::move(config), options);
  if (!made) {
    qzt::logger()->critical("couldn't start the window shell: {}", made.error());
    return 1;
  }
  driver.shell = made->get();

  // Control lines from the test script, handled from this thread: "open
  // LABEL" (a window titled "QZT Desktop · LABEL"), "print LABEL" (its
  // print dialog) and "close LABEL".
  std::thread([] {
    auto outcome = [](const p::ShellError& error) { return error ? " error: " + *error : " ok"; };
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.starts_with("open ")) {
        std::string label = line.substr(5);
        p::WindowSpec window_spec{label, "/" + label, "QZT Desktop · " + label, 420, 320, 0, 0};
        say("E2E-OPENED " + label + outcome(driver.shell->create_window(window_spec)));
      } else if (line.starts_with("print ")) {
        say("E2E-PRINT " + line.substr(6) +
            outcome(driver.shell->open_print_dialog(line.substr(6))));
      } else if (line.starts_with("close ")) {
        say("E2E-CLOSED " + line.substr(6) + outcome(driver.shell->close(line.substr(6))));
      }
    }
  }).detach();

  int status = driver.shell->run([exit_after_setup](p::Shell& shell) {
    if (p::ShellError error = shell.register_shortcut(kShortcut)) {
      qzt::logger()->warn("global quick-capture shortcut unavailable: {}", *error);
      say("E2E-SHORTCUT-REGISTERED failed");
    } else {
      say("E2E-SHORTCUT-REGISTERED ok");
    }
    if (exit_after_setup) shell.close("main");
  });
  say("E2E-EXIT " + std::to_string(status));
  qzt::logger()->flush();
  std::_Exit(status);
}
