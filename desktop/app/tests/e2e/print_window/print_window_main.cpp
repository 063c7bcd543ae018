// Test build of the program for the print window's smoke test: the real
// interface files and commands on the WebKitGTK shell, with an in-memory
// keyring and stand-ins for the launcher and the print queues. Standard
// input takes "show 1" and "show 2", each showing a page of one colour in
// the print window as a command would; "E2E-SHOWN <n> ok" or
// "E2E-SHOWN <n> failed: <text>" on standard output answers each.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "app/startup.h"
#include "app/platform/gtk/gtk_shell.h"
#include "app/print/print_window.h"
#include "dist_asset.h"
#include "log.h"
#include "support/memory_keyring.h"
#include "support/recording_launcher.h"
#include "support/recording_print_queues.h"

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// A page of one colour and a script that would paint it red if it ran.
qzt::PrintJobRequest page(int n) {
  const char* colour = n == 1 ? "rgb(20,120,200)" : "rgb(200,120,20)";
  qzt::PrintJobRequest request;
  request.html =
      std::string("<!doctype html><html><head><title>Smoke ") + (n == 1 ? "one" : "two") +
      "</title></head><body style=\"margin:0\"><div style=\"height:600px;background:" + colour +
      "\"></div><script>document.body.style.background='red';"
      "document.querySelector('div').style.background='red';</script></body></html>";
  request.width = 500;
  request.height = 700;
  request.trigger = n != 1;
  return request;
}

}  // namespace

int main() {
  auto* running = new qzt::Running;  // never destroyed: the process ends with _Exit
  qzt::RunOptions options;
  options.assets = qzt::platform::dist_asset;
  auto made = qzt::platform::make_gtk_shell(
      qzt::program_config(std::move(options), [running] { return running->app.get(); }));
  if (!made) {
    std::fprintf(stderr, "couldn't start the window shell: %s\n", made.error().c_str());
    return 1;
  }
  qzt::platform::Shell* shell = made->release();
  const int status = shell->run([running](qzt::platform::Shell& s) {
    qzt::init_logging({});
    qzt::setup(s,
               qzt::SetupOptions{std::make_shared<qzt::platform::MemoryKeyring>(),
                                 std::make_shared<qzt::platform::RecordingLauncher>(),
                                 std::make_shared<qzt::RecordingPrintQueues>(),
                                 {}},
               *running);
    std::thread([running] {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (line != "show 1" && line != "show 2") continue;
        const int n = line.back() - '0';
        auto shown = qzt::show_print_job(*running->app, page(n));
        say("E2E-SHOWN " + std::to_string(n) + (shown ? " ok" : " failed: " + shown.error()));
      }
    }).detach();
  });
  std::_Exit(status);
}
