/*
 * Relays TCP connections on the loopback address to a local server and delays what passes through.
 * The constructor opens the listener and a stop pipe, then starts one acceptor thread, which gives
 * each accepted client a thread running relay(). There each direction keeps a queue of chunks
 * stamped with the time they are due, and a single poll loop both reads new bytes and passes on
 * the due ones. A byte in the stop pipe ends the threads' polls. The destructor joins the acceptor
 * before the relays, because until then the acceptor may still change their list.
 */
#include "slow_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>

namespace qzt::fake {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "slow link: %s\n", what);
  std::abort();
}

void no_delay(int sock) {
  int on = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Waits for `fds` until `deadline` (none: for ever).
int wait_for(pollfd* fds, nfds_t count, std::optional<Clock::time_point> deadline) {
  timespec timeout{};
  timespec* limit = nullptr;
  if (deadline) {
    // A deadline already past becomes a wait of zero, since ppoll() rejects a negative timeout.
    // With 1.5 s left, tv_sec is 1 and tv_nsec 500000000.
    auto left = std::max(Clock::duration::zero(), *deadline - Clock::now());
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    limit = &timeout;
  }
  int rc;
  do {
    rc = ::ppoll(fds, count, limit, nullptr);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

// send() may take only part of the bytes, so this goes on from where it stopped. MSG_NOSIGNAL
// makes a closed peer an error to return as false, where SIGPIPE would end the whole process.
bool send_all(int sock, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(sock, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// One direction of a relayed connection: what was read from `from` and is
// still on its way to `to`.
struct Direction {
  struct Chunk {
    Clock::time_point due;
    std::string bytes;  // empty: the end of the stream
  };
  Direction(int from_fd, int to_fd) : from(from_fd), to(to_fd) {}

  int from;
  int to;
  // Cleared at the end of the stream: a socket at its end stays readable, and polling it further
  // would spin the loop.
  bool reading = true;
  bool ended = false;  // the end has been passed on
  // Each chunk is due a fixed time after it arrived, so due times never decrease and the front is
  // the earliest.
  std::deque<Chunk> on_the_way;
};

}  // namespace

SlowLink::SlowLink(int server_port, std::chrono::microseconds round_trip)
    : server_port_(server_port), round_trip_(round_trip) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listener_, SOMAXCONN) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(stop_, O_CLOEXEC) != 0) {
    die("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

SlowLink::~SlowLink() {
  // Never read, so the pipe stays readable for every thread that looks.
  (void)!::write(stop_[1], "x", 1);
  acceptor_.join();
  for (auto& relay : relays_) relay.thread.join();
  // Closed only once every thread is joined, so none can poll a descriptor that is gone or reused.
  for (int fd : {listener_, stop_[0], stop_[1]}) ::close(fd);
}

bool SlowLink::wait_until(Clock::time_point deadline) const {
  pollfd fd{stop_[0], POLLIN, 0};
  // Only a timeout gives 0, so a failed poll counts as a stop too.
  return wait_for(&fd, 1, deadline) == 0;
}

void SlowLink::accept_loop() {
  for (;;) {
    std::array<pollfd, 2> fds{{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}}};
    if (wait_for(fds.data(), fds.size(), std::nullopt) < 0 || fds[0].revents != 0) return;
    if (fds[1].revents == 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++accepted_;
    // Threads of connections that have ended are joined as new ones come.
    std::erase_if(relays_, [](Relay& relay) {
      if (!relay.done->load()) return false;
      relay.thread.join();
      return true;
    });
    // Shared by the thread and its Relay, because the vector moves its elements as it grows or
    // erases, and a pointer into one would go stale.
    auto done = std::make_shared<std::atomic<bool>>(false);
    relays_.push_back({std::thread([this, client, done] {
                         relay(client);
                         done->store(true);
                       }),
                       done});
  }
}

void SlowLink::relay(int client) {
  const auto half = round_trip_ / 2;
  // The handshake: the server hears of the connection a round trip later.
  if (!wait_until(Clock::now() + round_trip_)) {
    ::close(client);
    return;
  }
  int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(server_port_));
  // The client's connection to the listener is already complete here, so a server that refuses
  // looks to the client like a connection that closes without an answer.
  if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (server >= 0) ::close(server);
    ::close(client);
    return;
  }
  // Without this, small chunks could wait for earlier ones to be acknowledged, adding to the
  // chosen delay.
  no_delay(client);
  no_delay(server);

  std::array<Direction, 2> ways{Direction(client, server), Direction(server, client)};
  std::array<char, 65536> buffer;
  bool cut = false;
  while (!cut && !(ways[0].ended && ways[1].ended)) {
    // Pass on what is due; note when the next chunk is.
    std::optional<Clock::time_point> next;
    const auto now = Clock::now();
    for (Direction& way : ways) {
      while (!way.on_the_way.empty() && way.on_the_way.front().due <= now) {
        Direction::Chunk& chunk = way.on_the_way.front();
        // Only the writing half is shut, so the other direction can still deliver its answer.
        if (chunk.bytes.empty()) {
          ::shutdown(way.to, SHUT_WR);
          way.ended = true;
        } else if (!send_all(way.to, chunk.bytes)) {
          cut = true;  // that side is gone: the connection ends for both
        }
        way.on_the_way.pop_front();
      }
      if (!way.on_the_way.empty() && (!next || way.on_the_way.front().due < *next)) {
        next = way.on_the_way.front().due;
      }
    }
    if (cut || (ways[0].ended && ways[1].ended)) break;

    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    fds[count++] = {stop_[0], POLLIN, 0};
    std::array<Direction*, 3> owner{};
    for (Direction& way : ways) {
      if (!way.reading) continue;
      // A direction that has stopped reading takes no slot, so slot and direction numbers can
      // differ: with only the server still read, slot 1 belongs to ways[1].
      owner[count] = &way;
      fds[count++] = {way.from, POLLIN, 0};
    }
    if (wait_for(fds.data(), count, next) < 0 || fds[0].revents != 0) break;
    const auto arrived = Clock::now();
    for (nfds_t i = 1; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      Direction& way = *owner[i];
      ssize_t n;
      do {
        n = ::recv(way.from, buffer.data(), buffer.size(), 0);
      } while (n < 0 && errno == EINTR);
      // With a round trip of 50 ms, bytes read at 10 ms are due at 35 ms. A chunk made here is
      // never empty, which leaves the empty string free to mark the end.
      if (n > 0) {
        way.on_the_way.push_back(
            {arrived + half, std::string(buffer.data(), static_cast<size_t>(n))});
      } else {
        way.reading = false;  // the end (or a reset) travels like the bytes before it
        way.on_the_way.push_back({arrived + half, std::string()});
      }
    }
  }
  ::close(client);
  ::close(server);
}

}  // namespace qzt::fake
