// qzt-fake-printer DIR: a recording fake printer on 127.0.0.1 for scripts.
// Writes its port to DIR/port, and the bytes of each connection, once it has
// ended, to DIR/job-1.bin, DIR/job-2.bin, ... (each renamed into place whole).
// Ends on SIGINT or SIGTERM, and by itself after ten minutes.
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
    "usage: qzt-fake-printer DIR\n"
    "  a fake network printer on 127.0.0.1 that records what it receives: writes its\n"
    "  port to DIR/port and the bytes of each connection to DIR/job-1.bin, job-2.bin, ...\n"
    "  DIR must be an existing folder. Ends on Ctrl+C or SIGTERM, else after ten minutes.\n"
    "  --help  show this and exit\n";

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
  if (argc != 2) return refuse("give exactly one folder");
  const std::string dir = argv[1];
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
  for (int ticks = 0; ticks < 6000; ++ticks) {
    if (sigtimedwait(&signals, nullptr, &tick) > 0) break;
    const auto jobs = printer.jobs();
    for (; written < jobs.size(); ++written) {
      write_whole("job-" + std::to_string(written + 1) + ".bin", jobs[written]);
    }
  }
  return 0;
}
