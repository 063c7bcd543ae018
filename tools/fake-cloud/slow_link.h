// A slow link for tests and benchmarks: a relay on 127.0.0.1 in front of a
// server on this computer that makes every exchange with it take a chosen
// round-trip time, as a till's mobile connection to the cloud does.
//
//   FakeCloud cloud(TestCertificate::make());
//   SlowLink link(cloud.port(), 50ms);
//   // https://127.0.0.1:<link.port()>/v1 reaches the cloud 50 ms away
//
// Each new connection is held one round trip before it reaches the server,
// as a TCP handshake would hold it, and every chunk of bytes, in either
// direction, arrives half a round trip after it was sent; so does the end of
// a connection. What the bytes are (HTTP, TLS) is none of its business.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace qzt::fake {

class SlowLink {
 public:
  // Listens on an ephemeral port; aborts the test process when it cannot.
  SlowLink(int server_port, std::chrono::microseconds round_trip);
  // Cuts every connection still open.
  ~SlowLink();
  SlowLink(const SlowLink&) = delete;
  SlowLink& operator=(const SlowLink&) = delete;

  int port() const { return port_; }
  // Connections accepted so far.
  std::size_t connections() const { return accepted_.load(); }

 private:
  void accept_loop();
  void relay(int client);
  // Waits until `deadline` or the stop; false on the stop.
  bool wait_until(std::chrono::steady_clock::time_point deadline) const;

  const int server_port_;
  const std::chrono::microseconds round_trip_;
  int listener_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};  // a byte written to stop_[1] wakes every thread
  std::atomic<std::size_t> accepted_{0};
  std::thread acceptor_;
  struct Relay {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Relay> relays_;  // the acceptor's, until it has ended
};

}  // namespace qzt::fake
