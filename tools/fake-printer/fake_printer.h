// A fake network receipt printer for tests: a TCP listener on 127.0.0.1 or
// [::1] with an ephemeral port that keeps the bytes of every connection. Its
// modes play printers that misbehave; every mode ends a connection within a
// bound of its own, and the destructor ends them all at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qzt::fake {

class FakePrinter {
 public:
  enum class Family { IPv4, IPv6 };
  enum class Mode {
    Record,      // reads until the sender shuts down
    NeverRead,   // takes the connection with a small receive buffer and reads nothing
    CloseEarly,  // reads `close_after` bytes, then closes with unread bytes waiting (a reset)
    Refuse,      // the port is bound but not listening: every connection is refused
    Full,        // the accept queue is full and never taken: a connection never completes
  };
  struct Options {
    Mode mode = Mode::Record;
    Family family = Family::IPv4;
    std::size_t close_after = 1024;           // CloseEarly
    std::chrono::milliseconds bound{20'000};  // the longest a connection is kept
  };

  // Starts listening; aborts the test process when it cannot.
  FakePrinter();
  explicit FakePrinter(Options options);
  ~FakePrinter();
  FakePrinter(const FakePrinter&) = delete;
  FakePrinter& operator=(const FakePrinter&) = delete;

  uint16_t port() const { return port_; }
  // "127.0.0.1" or "::1".
  std::string host() const;

  // The bytes of each connection that has ended, in the order they ended.
  std::vector<std::string> jobs() const;
  // Connections taken so far (ended or not).
  std::size_t connections() const;
  // Waits until `count` connections have ended (at most `limit`); answers
  // whether they have.
  bool wait_for_jobs(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  void accept_loop();
  void serve(int fd);
  bool stopping() const;

  Options options_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // a byte here ends every wait
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> jobs_;
  std::size_t connections_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::vector<int> fillers_;  // Full: the connections that fill the queue
  std::thread acceptor_;
};

}  // namespace qzt::fake
