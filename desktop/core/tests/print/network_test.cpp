// Raw printing to network printers: the fake printer on the loopback plays
// printers that take everything, refuse, never read, hang up or never answer
// the handshake. Names are never resolved: tests give their own resolver.
#include "print/network.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fake_printer.h"
#include "print/raw.h"

namespace qzt {
namespace {

using namespace std::chrono_literals;
using fake::FakePrinter;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The fixed seed gives the same bytes on every run, so a payload that fails can be sent again
// exactly. Each byte is the low eight bits of one draw.
std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

// Builds an address in the form a resolver hands back. Port and address must be in network byte
// order, and the length is that of the IPv4 structure actually filled in.
SocketAddress loopback(uint16_t port) {
  SocketAddress address;
  auto* in = reinterpret_cast<sockaddr_in*>(&address.storage);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.length = sizeof *in;
  return address;
}

// A resolver that answers fixed addresses and counts its calls.
struct TestResolver {
  // The default empty answer stands for a name that nobody knows; print_raw reports it as a
  // printer that couldn't be found.
  explicit TestResolver(std::vector<SocketAddress> a = {}) : answer(std::move(a)) {}
  std::vector<SocketAddress> answer;
  int calls = 0;
  std::string host;
  uint16_t port = 0;
  Resolver resolver() {
    // The lambda keeps a pointer to this object, so the TestResolver must outlive the send that
    // uses it. Host and port hold the latest call only.
    return [this](const std::string& h, uint16_t p) {
      ++calls;
      host = h;
      port = p;
      return answer;
    };
  }
};

// The outcome as one text: "ok" or the error's display text.
std::string send(const Target& target, std::span<const std::uint8_t> bytes,
                 std::chrono::milliseconds timeout = 6s, Resolver resolve = resolve_host) {
  // The null is the road to the print system's queues, which no target in these tests takes.
  auto sent = print_raw(target, bytes, timeout, PrintRoads{std::move(resolve), nullptr});
  return sent ? "ok" : print_error_text(sent.error());
}

NetworkTarget at(const FakePrinter& printer) {
  return NetworkTarget{printer.host(), printer.port()};
}

TEST(NetworkPrinter, EveryByteArrivesUnchangedOnBothLoopbacks) {
  // Covers control bytes, the drawer pulse, 3 MiB of arbitrary bytes and an empty job, which must
  // still arrive as a job of its own.
  const std::vector<std::vector<std::uint8_t>> payloads = {
      bytes_of("\x1b@hello\n\x1dV\x42"), drawer_kick_bytes(), random_bytes(3 << 20), {}};
  for (auto family : {FakePrinter::Family::IPv4, FakePrinter::Family::IPv6}) {
    FakePrinter printer({.family = family});
    for (const auto& payload : payloads) EXPECT_EQ(send(at(printer), payload), "ok");
    // A send can return before the fake has read everything, so the jobs are copied only after all
    // four are in. The assertion also keeps jobs[i] below within range.
    ASSERT_TRUE(printer.wait_for_jobs(payloads.size(), 10s));
    const auto jobs = printer.jobs();
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      EXPECT_EQ(jobs[i], std::string(payloads[i].begin(), payloads[i].end()))
          << printer.host() << " payload " << i;
    }
  }
}

TEST(NetworkPrinter, TheDrawerPulseIsTenBytesAlone) {
  // Two runs of five bytes that differ only in their third, 0x00 and 0x01. Comparing the whole
  // vector also rules out any byte before or after them.
  EXPECT_EQ(drawer_kick_bytes(), (std::vector<std::uint8_t>{0x1B, 0x70, 0x00, 0x19, 0xFA, 0x1B,
                                                            0x70, 0x01, 0x19, 0xFA}));
}

TEST(NetworkPrinter, ABlankHostFailsBeforeAnyLookup) {
  // U+3000 is the ideographic space, so blank covers Unicode white space as well as ASCII.
  for (const char* host : {"", "   ", " \t\n", "\u3000"}) {
    TestResolver resolver;
    EXPECT_EQ(send(NetworkTarget{host, 9100}, bytes_of("x"), 6s, resolver.resolver()),
              "printer address is empty")
        << host;
    EXPECT_EQ(resolver.calls, 0) << host;
  }
}

TEST(NetworkPrinter, FailuresNameTheTrimmedHostAndPort) {
  FakePrinter refusing({.mode = FakePrinter::Mode::Refuse});
  FakePrinter refusing6({.mode = FakePrinter::Mode::Refuse, .family = FakePrinter::Family::IPv6});
  const std::string p = std::to_string(refusing.port()), p6 = std::to_string(refusing6.port());
  // The padding must be gone before the address is resolved as well as from the message, or the
  // attempt would not get as far as a refused connection.
  EXPECT_EQ(send(NetworkTarget{"  127.0.0.1 \t", refusing.port()}, bytes_of("x")),
            "couldn't reach the printer at 127.0.0.1:" + p + ": Connection refused");
  EXPECT_EQ(send(NetworkTarget{" ::1 ", refusing6.port()}, bytes_of("x")),
            "couldn't reach the printer at ::1:" + p6 + ": Connection refused");

  TestResolver nothing;
  EXPECT_EQ(
      send(NetworkTarget{" till-printer.invalid ", 9100}, bytes_of("x"), 6s, nothing.resolver()),
      "couldn't find the printer at till-printer.invalid:9100");
  EXPECT_EQ(nothing.host, "till-printer.invalid");
  EXPECT_EQ(nothing.port, 9100);
  // A NUL byte would cut the name short for the system resolver.
  EXPECT_EQ(send(NetworkTarget{std::string("127.0.0.1\0.evil", 15), 9100}, bytes_of("x")),
            "couldn't find the printer at " + std::string("127.0.0.1\0.evil", 15) + ":9100");
}

TEST(NetworkPrinter, AnAddressThatRefusesIsPassedForTheNext) {
  FakePrinter refusing({.mode = FakePrinter::Mode::Refuse});
  FakePrinter listening;
  // The refusing address comes first, so "ok" is possible only if the send moves on. The ports
  // connected to come from these addresses; the target's 9100 is merely handed to the resolver.
  TestResolver resolver({loopback(refusing.port()), loopback(listening.port())});
  EXPECT_EQ(send(NetworkTarget{"till-printer", 9100}, bytes_of("receipt"), 6s, resolver.resolver()),
            "ok");
  ASSERT_TRUE(listening.wait_for_jobs(1, 10s));
  EXPECT_EQ(listening.jobs(), std::vector<std::string>{"receipt"});

  // When every address fails, the last one's error is shown.
  FakePrinter full({.mode = FakePrinter::Mode::Full});
  // The two addresses fail differently, refused and then timed out, so the expected text shows
  // which error was kept.
  TestResolver both({loopback(refusing.port()), loopback(full.port())});
  EXPECT_EQ(send(NetworkTarget{"till-printer", 9100}, bytes_of("x"), 300ms, both.resolver()),
            "couldn't reach the printer at till-printer:9100: Connection timed out");
}

TEST(NetworkPrinter, AConnectionThatNeverCompletesTimesOut) {
  FakePrinter full({.mode = FakePrinter::Mode::Full});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(send(at(full), bytes_of("x"), 400ms),
            "couldn't reach the printer at 127.0.0.1:" + std::to_string(full.port()) +
                ": Connection timed out");
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound leaves 10 ms of slack under the 400 ms timeout. The upper one is loose, and
  // only catches a wait that ignores the timeout.
  EXPECT_GE(took, 390ms);
  EXPECT_LT(took, 10s);
}

TEST(NetworkPrinter, APrinterThatStopsReadingFailsAfterTheSendTimeout) {
  FakePrinter stuck({.mode = FakePrinter::Mode::NeverRead});
  // 64 MiB has to be more than the socket buffers on both ends can hold; a small payload would fit
  // in them and be reported as sent although nobody read it.
  const auto payload = random_bytes(64 << 20);
  const auto start = std::chrono::steady_clock::now();
  // The cause is the system's text for EAGAIN, which a blocking socket returns when its send
  // timeout runs out.
  EXPECT_EQ(send(at(stuck), payload, 300ms),
            "the printer at 127.0.0.1:" + std::to_string(stuck.port()) +
                " stopped accepting data: Resource temporarily unavailable");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // A second connection would mean the job was started again after part of it had already gone
  // out.
  EXPECT_EQ(stuck.connections(), 1u);
}

TEST(NetworkPrinter, APrinterThatHangsUpFailsTheSendAndTheProgramLives) {
  FakePrinter hanging({.mode = FakePrinter::Mode::CloseEarly, .close_after = 1024});
  // The payload is far larger than the 1024 bytes the fake takes, so data is still being written
  // when the connection closes. Such a write raises SIGPIPE by default, which would end the test
  // program before the checks below.
  const std::string text = send(at(hanging), random_bytes(16 << 20));
  const std::string prefix =
      "the printer at 127.0.0.1:" + std::to_string(hanging.port()) + " stopped accepting data: ";
  ASSERT_TRUE(text.starts_with(prefix)) << text;
  const std::string cause = text.substr(prefix.size());
  // Timing decides which one appears: a write that meets the reset reports it, and a write after
  // that finds a broken pipe.
  EXPECT_TRUE(cause == "Connection reset by peer" || cause == "Broken pipe") << cause;
  ASSERT_TRUE(hanging.wait_for_jobs(1, 10s));
  EXPECT_EQ(hanging.jobs()[0].size(), 1024u);
}

TEST(NetworkPrinter, ADeviceTargetIsRefusedWithoutOpeningAnything) {
  // An empty path and /dev/null, which would accept any write, get the same answer as a printer
  // path, so the refusal doesn't depend on what the path names.
  for (const char* path : {"/dev/usb/lp0", "", "/dev/null"}) {
    EXPECT_EQ(send(DeviceTarget{path}, bytes_of("x")),
              "USB/serial device printing isn't available on this computer yet");
  }
}

}  // namespace
}  // namespace qzt
