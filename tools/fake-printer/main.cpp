// qzt-fake-printer [--stop-after SECONDS] DIR: a recording fake printer on
// 127.0.0.1 for scripts. Writes its port to DIR/port, and the bytes of each
// connection, once it has ended, to DIR/job-1.bin, DIR/job-2.bin, ... (each
// renamed into place whole). Ends on SIGINT or SIGTERM, and by itself after
// ten minutes (or SECONDS), saying so.
#include <charconv>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "fake_printer.h"

namespace {

constexpr char kUsage[] =
    "usage: qzt-fake-printer [--stop-after SECONDS] DIR\n"
    "  a fake network printer on 127.0.0.1 that records what it receives: writes its\n"
    "  port to DIR/port and the bytes of each connection to DIR/job-1.bin, job-2.bin, ...\n"
    "  DIR must be an existing folder. Ends on Ctrl+C or SIGTERM, else by itself after\n"
    "  ten minutes, saying so.\n"
    "  --stop-after SECONDS  end by itself after this long instead (1 to 86400)\n"
    "  --help                show this and exit\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  auto refuse = [](const std::string& why) {
    std::fprintf(stderr, "qzt-fake-printer: %s\n%s", why.c_str(), kUsage);
    return 2;
  };
  int lifetime_s = 600;
  int first = 1;
  if (argc > 1 && std::string_view(argv[1]) == "--stop-after") {
    const std::string_view text = argc > 2 ? argv[2] : "";
    int seconds = 0;
    auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (failed != std::errc() || end != text.data() + text.size() || seconds < 1 ||
        seconds > 86400) {
      return refuse("--stop-after needs a number of seconds from 1 to 86400");
    }
    lifetime_s = seconds;
    first = 3;
  }
  if (argc != first + 1) return refuse("give exactly one folder");
  const std::string dir = argv[first];
  std::error_code error;
  if (dir.starts_with("-")) return refuse("unknown option \"" + dir + "\"");
  if (!std::filesystem::is_directory(dir, error)) {
    return refuse("\"" + dir + "\" is not an existing folder");
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before the printer's threads start, so only sigtimedwait() sees them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  qzt::fake::FakePrinter printer;
  auto write_whole = [&](const std::string& name, const std::string& bytes) {
    const std::string path = dir + "/" + name;
    {
      std::ofstream out(path + ".part", std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::rename((path + ".part").c_str(), path.c_str());
  };
  write_whole("port", std::to_string(printer.port()) + "\n");

  std::size_t written = 0;
  const timespec tick{0, 100'000'000};
  for (int ticks = 0; ticks < lifetime_s * 10; ++ticks) {
    if (sigtimedwait(&signals, nullptr, &tick) > 0) return 0;
    const auto jobs = printer.jobs();
    for (; written < jobs.size(); ++written) {
      write_whole("job-" + std::to_string(written + 1) + ".bin", jobs[written]);
    }
  }
  // Nobody stopped it: whoever prints next should know why nothing listens.
  const std::string lifetime = lifetime_s % 60 == 0 ? std::to_string(lifetime_s / 60) + " min"
                                                    : std::to_string(lifetime_s) + " s";
  std::printf(
      "qzt-fake-printer: stopped by itself after %s, as it does (start it again to print more; "
      "--stop-after sets how long it runs); %zu job(s) in %s\n",
      lifetime.c_str(), written, dir.c_str());
  return 0;
}
