// qzt-fake-printer DIR: a recording fake printer on 127.0.0.1 for scripts.
// Writes its port to DIR/port, and the bytes of each connection, once it has
// ended, to DIR/job-1.bin, DIR/job-2.bin, ... (each renamed into place whole).
// Ends on SIGINT or SIGTERM, and by itself after ten minutes.
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

#include "fake_printer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qzt-fake-printer DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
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
