// Sending bytes to a printer: print_raw of 2 KiB and of 8 MiB to the fake
// printer on the loopback, beside the baseline of writing the same bytes to
// a plain loopback socket (no pause, no shutdown); and, when QZT_PRINT_SERVER
// names a print server with a raw queue "Receipt" (as run_print_server_tests.sh
// sets one up), the same through that server. Every send includes the printer's
// 200 ms pause before the connection is shut down.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/platform/print_queues.h"
#include "bench_args.h"
#include "fake_printer.h"
#include "print/raw.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> payload(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131);
  return bytes;
}

void BM_PrintRawLoopback(benchmark::State& state) {
  qzt::fake::FakePrinter printer;
  const auto bytes = payload(static_cast<std::size_t>(state.range(0)));
  const qzt::Target target = qzt::NetworkTarget{"127.0.0.1", printer.port()};
  for (auto _ : state) {
    auto sent = qzt::print_raw(target, bytes, 6s, qzt::PrintRoads{});
    if (!sent) state.SkipWithError(qzt::print_error_text(sent.error()).c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PrintRawLoopback)
    ->Arg(2048)
    ->Arg(8 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Baseline: connect, write everything, close, no pause.
void BM_PlainSocketLoopback(benchmark::State& state) {
  qzt::fake::FakePrinter printer;
  const auto bytes = payload(static_cast<std::size_t>(state.range(0)));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(printer.port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (auto _ : state) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      state.SkipWithError("connect");
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PlainSocketLoopback)
    ->Arg(2048)
    ->Arg(8 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Registered only when QZT_PRINT_SERVER names a print server.
void BM_PrintRawPrintServer(benchmark::State& state, const char* server) {
  auto queues = qzt::platform::make_print_server_queues({.server = server});
  const auto bytes = payload(static_cast<std::size_t>(state.range(0)));
  const qzt::Target target = qzt::CupsTarget{"Receipt"};
  for (auto _ : state) {
    auto sent = qzt::print_raw(target, bytes, 6s, qzt::PrintRoads{qzt::resolve_host, queues.get()});
    if (!sent) state.SkipWithError(qzt::print_error_text(sent.error()).c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
}  // namespace

int main(int argc, char** argv) {
  qzt::bench::take_benchmark_arguments(
      argc, argv, "qzt_print_send_bench",
      "usage: qzt_print_send_bench [--benchmark_... options]\n"
      "  times sending 2 KiB and 8 MiB to the fake printer on 127.0.0.1 beside a plain\n"
      "  socket, and through the print server that QZT_PRINT_SERVER names (its raw\n"
      "  queue \"Receipt\"); every send includes the printer's 200 ms pause\n");
  if (const char* server = std::getenv("QZT_PRINT_SERVER")) {
    benchmark::RegisterBenchmark("BM_PrintRawPrintServer", BM_PrintRawPrintServer, server)
        ->Arg(2048)
        ->Arg(8 << 20)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  } else {
    std::printf(
        "BM_PrintRawPrintServer skipped: QZT_PRINT_SERVER names no print server with a raw "
        "queue \"Receipt\"\n");
    std::fflush(stdout);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
