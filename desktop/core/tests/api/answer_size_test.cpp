// The cap on an answer body: announced or received past it, the transfer
// stops and the request fails, so a server cannot fill the memory.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "api/client.h"
#include "build_config.h"
#include "fake_cloud.h"

namespace qzt::api {
namespace {

using fake::FakeCloud;
using fake::Reply;

constexpr std::uint64_t kCap = 1000;
const std::string kTooLarge =
    "the server sent something unexpected: the answer is larger than 1000 bytes";

// A JSON empty list of exactly `size` bytes: white space inside the brackets.
std::string padded_list(std::size_t size) { return "[" + std::string(size - 2, ' ') + "]"; }

// A whole answer with a chunked body of the given chunks and no length.
std::string chunked(int status, const std::vector<std::string>& chunks) {
  std::string raw = fmt::format("HTTP/1.1 {} X\r\nTransfer-Encoding: chunked\r\n\r\n", status);
  for (const auto& chunk : chunks) raw += fmt::format("{:x}\r\n{}\r\n", chunk.size(), chunk);
  return raw + "0\r\n\r\n";
}

TEST(AnswerSize, AnAnswerPastTheCapFailsAnnouncedOrReceived) {
  FakeCloud cloud;
  const std::string list = padded_list(kCap);
  struct Case {
    const char* label;
    Reply reply;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"announced, at the cap", Reply::text(200, list, "application/json"), true},
      {"announced, one byte past", Reply::text(200, list + " ", "application/json"), false},
      {"chunked, at the cap", Reply::bytes(chunked(200, {list.substr(0, 600), list.substr(600)})),
       true},
      {"chunked, one byte past",
       Reply::bytes(chunked(200, {list.substr(0, 600), list.substr(600) + " "})), false},
      // Refused before any byte of the body: none is sent here at all.
      {"a terabyte announced",
       Reply::bytes("HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n[]"), false},
      {"a refusal past the cap", Reply::text(500, std::string(kCap + 1, 'x')), false},
  };
  cloud.answer("GET", "/small", Reply::json(200, nlohmann::json::array({1})));
  for (const auto& c : cases) {
    cloud.answer("GET", "/products", c.reply);
    auto client = new_api_client(cloud.base_url(), "tok", {}, kCap);
    auto answer = request_list(client, Method::Get, "/products");
    if (c.fits) {
      ASSERT_TRUE(answer.has_value()) << c.label << ": " << api_error_text(answer.error());
      EXPECT_TRUE(answer->empty()) << c.label;
    } else {
      ASSERT_FALSE(answer.has_value()) << c.label;
      EXPECT_EQ(answer.error().kind, ApiError::Kind::Unexpected) << c.label;
      EXPECT_EQ(api_error_text(answer.error()), kTooLarge) << c.label;
    }
    // The client goes on: a cut-off answer leaves no half-read connection.
    auto next = request_list(client, Method::Get, "/small");
    ASSERT_TRUE(next.has_value()) << c.label << ": " << api_error_text(next.error());
    EXPECT_EQ(next->size(), 1u) << c.label;
  }
}

TEST(AnswerSize, TheClientsCapIsTheBuildSetting) {
  FakeCloud cloud;
  const std::uint64_t cap = build::kApiMaxBodyBytes;
  cloud.answer(
      "GET", "/products",
      Reply::bytes(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n[]", cap + 1)));
  auto answer = request_list(new_api_client(cloud.base_url(), "tok"), Method::Get, "/products");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(
      api_error_text(answer.error()),
      fmt::format("the server sent something unexpected: the answer is larger than {} bytes", cap));
}

// A server on 127.0.0.1 that answers one request with a chunked body of
// `total` bytes made as it goes (white space, then "[]": a valid empty list)
// and counts the bytes it got out before the client went away.
class ChunkedFlood {
 public:
  explicit ChunkedFlood(std::uint64_t total) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no listening socket";
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, total] { serve(total); });
  }
  ~ChunkedFlood() {
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }

  std::string base_url() const { return fmt::format("http://127.0.0.1:{}/v1", port_); }
  // The body bytes sent, once the answer is over.
  std::uint64_t sent() {
    if (thread_.joinable()) thread_.join();
    return sent_;
  }

 private:
  void serve(std::uint64_t total) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 10000) != 1) return;
    int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return;
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    auto send_all = [&](const std::string& bytes) {
      for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = ::send(peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
      }
      return true;
    };
    const std::string chunk = fmt::format("10000\r\n{}\r\n", std::string(0x10000, ' '));
    bool open = send_all(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
        "Transfer-Encoding: chunked\r\n\r\n");
    while (open && sent_ + 2 + 0x10000 <= total) {
      open = send_all(chunk);
      if (open) sent_ += 0x10000;
    }
    if (open && send_all("2\r\n[]\r\n0\r\n\r\n")) sent_ += 2;
    ::close(peer);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::uint64_t sent_ = 0;
};

long peak_resident_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// 300 MiB of a valid empty list, with no length: the client stops reading
// at the cap, so neither its memory nor what the server gets out goes much
// past the cap and the socket buffers.
TEST(AnswerSize, AnEndlessAnswerIsCutOffNotReadThenRefused) {
  constexpr std::uint64_t kFlood = 300ull << 20;
  constexpr std::uint64_t kSmallCap = 1ull << 20;
  ChunkedFlood server(kFlood);
  const long before = peak_resident_kib();
  auto answer = request_list(new_api_client(server.base_url(), std::nullopt, {}, kSmallCap),
                             Method::Get, "/products");
  const std::uint64_t sent = server.sent();
  const long grown_mib = (peak_resident_kib() - before) / 1024;
  ASSERT_FALSE(answer.has_value()) << "a list of " << answer->size() << " after " << sent
                                   << " bytes, the peak memory " << grown_mib << " MiB higher";
  EXPECT_EQ(api_error_text(answer.error()),
            "the server sent something unexpected: the answer is larger than 1048576 bytes");
  EXPECT_LT(sent, 64ull << 20) << "the transfer went on";
  EXPECT_LT(grown_mib, 64) << "the peak memory grew by " << grown_mib << " MiB";
}

}  // namespace
}  // namespace qzt::api
