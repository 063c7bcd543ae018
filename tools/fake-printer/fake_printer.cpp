/*
 * Listens on a loopback port and keeps what each connection sends as one job. In the modes that
 * take connections, an acceptor thread starts a serve() thread for each, which stores its bytes
 * when the connection ends and wakes wait_for_jobs(). Refuse and Full start no threads: the state
 * of the listening socket alone does the work. The mutex guards the jobs, the connection count,
 * the thread list and the stop flag, while a byte in the wake pipe ends the polls.
 */
#include "fake_printer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qzt::fake {

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "fake printer: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

using Clock = std::chrono::steady_clock;

// Never negative, because poll() takes a negative timeout as no limit. Less than a millisecond
// left rounds down to 0, which serve() treats as the deadline reached.
int ms_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

FakePrinter::FakePrinter() : FakePrinter(Options{}) {}

FakePrinter::FakePrinter(Options options) : options_(options) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) die("pipe");
  const bool v6 = options_.family == Family::IPv6;
  listener_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) die("socket");
  if (options_.mode == Mode::NeverRead) {
    // Inherited by the accepted connection: the sender's writes stall soon.
    int small = 4096;
    (void)::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  sockaddr_storage address{};
  socklen_t length = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&address);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&address);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *a;
  }
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0) die("bind");
  // The address was bound with port 0, so the system chose one; this reads it back, and the
  // fillers below connect to the same address.
  if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    die("getsockname");
  }
  port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  if (options_.mode == Mode::Refuse) return;  // bound, never listening
  if (options_.mode == Mode::Full) {
    // A backlog of 0 holds one connection; later handshakes are dropped.
    if (::listen(listener_, 0) != 0) die("listen");
    for (int i = 0; i < 2; ++i) {
      // Non-blocking, so a connection that cannot complete does not hold up the constructor. The
      // sockets stay open until the destructor to keep the queue full.
      const int filler =
          ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (filler < 0) die("socket");
      (void)::connect(filler, reinterpret_cast<sockaddr*>(&address), length);
      fillers_.push_back(filler);
    }
    return;
  }
  if (::listen(listener_, 16) != 0) die("listen");
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakePrinter::~FakePrinter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  const char byte = 0;
  (void)!::write(wake_[1], &byte, 1);
  // Refuse and Full never started an acceptor, so there may be nothing to join.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // With the acceptor gone, no thread can be added. They are taken out under the lock but joined
    // without it, because serve() needs the lock to store its job before it can end.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  for (int filler : fillers_) ::close(filler);
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string FakePrinter::host() const {
  return options_.family == Family::IPv6 ? "::1" : "127.0.0.1";
}

std::vector<std::string> FakePrinter::jobs() const {
  std::lock_guard lock(mutex_);
  return jobs_;
}

std::size_t FakePrinter::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool FakePrinter::wait_for_jobs(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Answers at once if enough jobs are already there; the condition is checked again after each
  // wake, so a spurious one does no harm.
  return changed_.wait_for(lock, limit, [&] { return jobs_.size() >= count; });
}

bool FakePrinter::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void FakePrinter::accept_loop() {
  for (;;) {
    pollfd waits[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[1].revents != 0) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // Checked under the lock that also guards the thread list, so once the flag is set no new
    // connection is served.
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++connections_;
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

// Every way out of the loop, be it the sender's end, an error, the time limit or the stop, reaches
// the same close and store. A connection that sent nothing therefore still counts as a job, an
// empty one.
void FakePrinter::serve(int fd) {
  const auto deadline = Clock::now() + options_.bound;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    if (options_.mode == Mode::CloseEarly && bytes.size() >= options_.close_after) break;
    const bool reading = options_.mode != Mode::NeverRead;
    // Without POLLIN, waiting data does not wake the loop, while poll() still reports a hang-up or
    // an error.
    pollfd waits[2] = {{fd, static_cast<short>(reading ? POLLIN : 0), 0}, {wake_[0], POLLIN, 0}};
    const int left = ms_until(deadline);
    if (left == 0) break;
    const int ready = ::poll(waits, 2, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || waits[1].revents != 0) break;
    if (!reading) {
      if ((waits[0].revents & (POLLHUP | POLLERR)) != 0) break;
      continue;
    }
    // CloseEarly never reads past its limit: with close_after at 1024 and 1000 bytes held, it asks
    // for at most 24, and whatever follows stays unread.
    std::size_t want = sizeof buffer;
    if (options_.mode == Mode::CloseEarly)
      want = std::min(want, options_.close_after - bytes.size());
    const ssize_t n = ::recv(fd, buffer, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);  // with unread bytes waiting, the sender gets a reset
  {
    std::lock_guard lock(mutex_);
    // Stored after the close, so a job that can be seen belongs to a connection this side has
    // already closed.
    jobs_.push_back(std::move(bytes));
  }
  changed_.notify_all();
}

}  // namespace qzt::fake
