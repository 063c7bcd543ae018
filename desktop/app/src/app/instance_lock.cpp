#include "app/instance_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "files.h"
#include "log.h"

namespace qzt {

namespace {

// What a later start asks, and the two answers it can get.
constexpr std::string_view kPresentRequest = "present";
constexpr std::string_view kPresented = "presented";
constexpr std::string_view kNotPresented = "no window";
// How long either side waits for the other: the running program's main
// thread may be busy for a moment before it brings its window forward.
constexpr int kWaitSeconds = 5;

// A failure leaves the socket without a time-out: it still works, and
// nothing better can be done with it.
void set_timeouts(int fd) {
  const timeval limit{kWaitSeconds, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool send_line(int fd, std::string_view text) {
  std::string line = std::string(text) + "\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One short line, without its "\n"; what came before a time-out or the end.
std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (line.size() < 64) {
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  return line;
}

// Calls `use` with the address of the folder's socket: its own path when that
// fits in an address, else the same file reached through a descriptor of the
// folder (/proc/self/fd/N/...), which a folder of any length allows.
int with_socket_address(const std::filesystem::path& dir,
                        const std::function<int(const sockaddr*, socklen_t)>& use) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (dir / kInstanceSocketFile).string();
  int dir_fd = -1;
  if (path.size() >= sizeof address.sun_path) {
    dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return -1;
    path = fmt::format("/proc/self/fd/{}/{}", dir_fd, kInstanceSocketFile);
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  const int result = use(reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int code = errno;
  if (dir_fd >= 0) ::close(dir_fd);
  errno = code;
  return result;
}

// Asks the program that holds the folder to bring its window forward;
// whether it answered that it did.
bool ask_to_present(const std::filesystem::path& dir) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  set_timeouts(fd);
  auto connect_to = [fd](const sockaddr* address, socklen_t size) {
    return ::connect(fd, address, size);
  };
  const bool presented = with_socket_address(dir, connect_to) == 0 &&
                         send_line(fd, kPresentRequest) && read_line(fd) == kPresented;
  ::close(fd);
  return presented;
}

// The listening socket in the folder, in place of one an ended program left
// (only the lock's holder gets here, so none is in use); -1 when it cannot
// be made, with a warning.
int listen_in(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kInstanceSocketFile;
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto bind_to = [fd](const sockaddr* address, socklen_t size) {
    return ::bind(fd, address, size);
  };
  const bool listening = fd >= 0 && with_socket_address(dir, bind_to) == 0 &&
                         ::chmod(path.c_str(), 0600) == 0 && ::listen(fd, 8) == 0;
  if (listening) return fd;
  logger()->warn("a second start can't bring this window forward: couldn't listen on {}: {}",
                 display_text(path), os_error_text(errno));
  if (fd >= 0) ::close(fd);
  return -1;
}

// A data folder that could not be locked: start-up goes on without the lock.
std::unique_ptr<InstanceLock> unlocked(const std::filesystem::path& dir, int code) {
  logger()->warn("couldn't lock the data folder {}: {}; a second start on it is not refused",
                 display_text(dir), os_error_text(code));
  return std::make_unique<InstanceLock>(-1, -1, nullptr);
}

}  // namespace

InstanceLock::InstanceLock(int lock_fd, int listen_fd, std::function<bool()> present)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), present_(std::move(present)) {
  if (listen_fd_ < 0) return;
  std::string failure;
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (stop_fd_ < 0) {
    failure = os_error_text(errno);
  } else {
    try {
      listener_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "qzt-instance");
        serve();
      });
      ::pthread_setname_np(listener_.native_handle(), "qzt-instance");
      return;
    } catch (const std::system_error& e) {
      failure = e.what();
    }
  }
  logger()->warn("a second start can't bring this window forward: {}", failure);
  // Refused at once rather than left waiting for an answer.
  ::close(std::exchange(listen_fd_, -1));
}

InstanceLock::~InstanceLock() {
  if (listener_.joinable()) {
    const uint64_t one = 1;
    // One write of 1 to an eventfd that only this end writes cannot fail.
    (void)::write(stop_fd_, &one, sizeof one);
    listener_.join();
  }
  if (stop_fd_ >= 0) ::close(stop_fd_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  // The lock goes last: until then no other program uses the folder.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void InstanceLock::serve() {
  for (;;) {
    pollfd watched[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[1].revents != 0) return;
    if ((watched[0].revents & POLLIN) == 0) {
      if ((watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
      continue;
    }
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A caller that sends nothing holds the thread up for a few seconds only.
    set_timeouts(fd);
    try {
      if (read_line(fd) == kPresentRequest) {
        const bool presented = present_ && present_();
        // A second start that has gone takes no answer; one that stays
        // meets its own time-out.
        (void)send_line(fd, presented ? kPresented : kNotPresented);
      }
    } catch (const std::exception& e) {
      logger()->error("a second start's request failed: {}", e.what());
    }
    ::close(fd);
  }
}

std::expected<std::unique_ptr<InstanceLock>, AlreadyRunning> claim_data_folder(
    const std::filesystem::path& dir, std::function<bool()> present) {
  const std::filesystem::path path = dir / kInstanceLockFile;
  // Never removed: a program that opened the file just before a removal
  // would lock a file nobody else finds. Nothing is written to it, and a
  // lock needs no write access, so a file this user may only read (a chmod,
  // a restore from a read-only copy) is opened for reading and locked all
  // the same. Read-write comes first: where locks are byte ranges behind the
  // scenes (NFS), an exclusive one needs it.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int code = errno;
    if (code == EACCES || code == EPERM || code == EROFS) {
      fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    // Both failed: the read-write open's reason is the one that tells (the
    // read-only one can only add that no file was made).
    if (fd < 0) return unlocked(dir, code);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    ::close(fd);
    if (code != EWOULDBLOCK) return unlocked(dir, code);
    const std::string folder = display_text(dir);
    return std::unexpected(AlreadyRunning{
        ask_to_present(dir)
            ? fmt::format(
                  "QZT Desktop is already running with the data folder {}; its window has been "
                  "brought to the front.",
                  folder)
            : fmt::format("QZT Desktop is already running with the data folder {}.", folder)});
  }
  return std::make_unique<InstanceLock>(fd, listen_in(dir), std::move(present));
}

}  // namespace qzt
