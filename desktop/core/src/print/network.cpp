/*
 * Delivers a byte buffer over TCP in one blocking call. The host is trimmed and resolved, the
 * candidates are tried in order until connect_within yields a socket, and write_everything then
 * sends the buffer through it. The connect runs non-blocking against a deadline, after which the
 * socket turns blocking and its sends are limited by a socket option instead. Socket owns the
 * descriptor throughout, so an early return closes it too.
 */
#include "print/network.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "files.h"
#include "text/unicode.h"

namespace qzt {

namespace {

using Clock = std::chrono::steady_clock;

// Sole owner of a descriptor: it can be moved but not copied or assigned, so one descriptor is
// closed once. A negative value means it owns nothing.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket& operator=(Socket&&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// One getaddrinfo call as a list of copied addresses, in the order given. A failure of whatever
// kind comes back as an empty list, so callers can't tell a bad name from a resolver error.
std::vector<SocketAddress> lookup(const std::string& host, const std::string& service, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::vector<SocketAddress> out;
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return out;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    // An address longer than the storage would overrun it in the copy below.
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress address;
    std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    out.push_back(address);
  }
  ::freeaddrinfo(found);
  return out;
}

// Rounds up, so 0.3 ms left waits 1 ms instead of polling with 0 and giving up early. The lower
// bound matters because poll takes a negative time-out as waiting for ever; the upper one keeps
// the value within int.
int poll_ms(Clock::duration left) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, 1'000'000'000));
}

// A blocking socket connected to the address within the time-out, or the
// errno code of the failure.
std::expected<Socket, int> connect_within(const SocketAddress& address,
                                          std::chrono::milliseconds timeout) {
  Socket socket(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.fd() < 0) return std::unexpected(errno);
  const auto deadline = Clock::now() + timeout;
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) !=
      0) {
    // An interrupted non-blocking connect goes on in the background.
    if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(errno);
    for (;;) {
      // Worked out anew in each round, so signals that interrupt poll can't stretch the deadline.
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) return std::unexpected(ETIMEDOUT);
      pollfd waiting{socket.fd(), POLLOUT, 0};
      const int ready = ::poll(&waiting, 1, poll_ms(left));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno);
      }
      if (ready == 0) return std::unexpected(ETIMEDOUT);
      break;
    }
    // Poll also wakes when the connect has failed; SO_ERROR tells the two outcomes apart.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
      return std::unexpected(errno);
    }
    if (error != 0) return std::unexpected(error);
  }
  // Blocking from here on, or the send time-out would never apply and a
  // payload larger than the socket buffer would fail at once.
  const int flags = ::fcntl(socket.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(errno);
  }
  return socket;
}

void set_send_timeout(int fd, std::chrono::milliseconds timeout) {
  // A zero time-out would mean none at all.
  const auto ms = std::max<std::chrono::milliseconds::rep>(timeout.count(), 1);
  // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  // A failure leaves the socket without a time-out; it still sends.
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Writes every byte; the failure's text.
std::expected<void, std::string> write_everything(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    // May take only part of the rest, so the loop resumes at the written offset. The time-out
    // holds for one call, not the whole buffer; when it expires with nothing taken, errno ends the
    // loop as a failure.
    const ssize_t n = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
    written += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::vector<SocketAddress> resolve_host(const std::string& host, uint16_t port) {
  // c_str() would end at the NUL and look up just the part before it.
  if (host.find('\0') != std::string::npos) return {};
  const std::string service = std::to_string(port);
  // Tried as a literal first, so a numeric address needs no name service.
  auto numeric = lookup(host, service, AI_NUMERICHOST);
  if (!numeric.empty()) return numeric;
  return lookup(host, service, 0);
}

std::expected<void, PrintError> send_to_network_printer(const NetworkTarget& target,
                                                        std::span<const std::uint8_t> bytes,
                                                        std::chrono::milliseconds timeout,
                                                        const Resolver& resolve) {
  const std::string host(trim_white_space(target.host));
  if (host.empty()) return std::unexpected(PrintError::empty_address());
  const std::string address = fmt::format("{}:{}", host, target.port);

  const std::vector<SocketAddress> candidates = resolve(host, target.port);
  if (candidates.empty()) return std::unexpected(PrintError::not_found(address));
  std::optional<Socket> connection;
  int last_error = 0;
  // Each candidate gets the full time-out, so three silent addresses can take three times as long.
  // Only the last failure is reported.
  for (const SocketAddress& candidate : candidates) {
    auto connected = connect_within(candidate, timeout);
    if (connected) {
      // Emplaced because Socket has no assignment; the move leaves -1 behind, so the loop's copy
      // closes nothing.
      connection.emplace(std::move(*connected));
      break;
    }
    last_error = connected.error();
  }
  if (!connection) {
    return std::unexpected(PrintError::unreachable(address, errno_text(last_error)));
  }

  set_send_timeout(connection->fd(), timeout);
  if (auto written = write_everything(connection->fd(), bytes); !written) {
    return std::unexpected(PrintError::send_failed(address, std::move(written.error())));
  }
  // The printer reads the last bytes before the connection goes.
  std::this_thread::sleep_for(kPrinterLinger);
  // Every byte is sent; the connection closes right after either way.
  (void)::shutdown(connection->fd(), SHUT_RDWR);
  return {};
}

}  // namespace qzt
