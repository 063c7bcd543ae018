// qzt-fake-cloud: runs the fake cloud API on 127.0.0.1 until SIGINT or
// SIGTERM, for trying the desktop program against it by hand. Prints its
// address on the first line ("fake cloud listening on http://127.0.0.1:N/v1"),
// then the credentials to sign in with, then a line per request answered
// (unless --quiet). Bad arguments exit with status 2.
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "fake_cloud.h"
#include "request_log.h"
#include "sample_shop.h"

namespace {

constexpr char kUsage[] =
    "usage: qzt-fake-cloud [--sample-shop] [--port N] [--quiet]\n"
    "  --sample-shop  serve a sample business: products, customers, money locations\n"
    "                 and a cash rounding step (without it every list is empty)\n"
    "  --port N       listen on 127.0.0.1:N (default 0: a free port, chosen anew each run)\n"
    "  --quiet        print no line per request (by default each request answered is\n"
    "                 shown: time, method, path, idempotency key, the answer's status)\n"
    "  --help         show this and exit\n";

struct Options {
  bool sample_shop = false;
  int port = 0;
  bool quiet = false;
  bool help = false;
};

std::optional<int> parse_port(std::string_view text) {
  int port = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

// The options, or none after saying on standard error what is wrong.
std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--sample-shop") {
      options.sample_shop = true;
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--port") {
      const std::optional<int> port = i + 1 < argc ? parse_port(argv[i + 1]) : std::optional<int>();
      if (!port) {
        std::fprintf(stderr, "qzt-fake-cloud: --port needs a number from 0 to 65535\n");
        return std::nullopt;
      }
      options.port = *port;
      ++i;
    } else {
      std::fprintf(stderr, "qzt-fake-cloud: unknown argument \"%s\"\n", argv[i]);
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (options->help) {
    std::fputs(kUsage, stdout);
    return 0;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before the server's threads start, so only sigwait() sees them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  qzt::fake::FakeCloud cloud(options->port);
  if (options->sample_shop) qzt::fake::load_sample_shop(cloud);
  std::printf("fake cloud listening on %s\nsign in as %s with password \"%s\"\n",
              cloud.base_url().c_str(), qzt::fake::FakeCloud::kEmail,
              qzt::fake::FakeCloud::kPassword);
  if (options->sample_shop) {
    const nlohmann::json business = cloud.session_json()["active_business"];
    std::printf("serving the sample shop \"%s\" (%s)\n", business.value("name", "").c_str(),
                business.value("base_currency", "").c_str());
  }
  std::fflush(stdout);
  // After the lines above, which come first whoever connects at once.
  if (!options->quiet) {
    cloud.on_answer([](const qzt::fake::Request& request, const qzt::fake::Reply& reply) {
      static std::mutex out;
      std::lock_guard lock(out);
      std::fputs(
          qzt::fake::request_log_line(request, reply, std::chrono::system_clock::now()).c_str(),
          stdout);
      std::fflush(stdout);
    });
  }

  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
