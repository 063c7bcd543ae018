// One data folder, one running program. The program that starts first on a
// data folder holds an exclusive lock (flock) on "qzt-desktop.lock" in it
// for the rest of its life, which the system lets go of when the process
// ends however it ends, and listens on the socket "qzt-desktop.sock" beside
// it. A later start on the same folder finds the lock taken, asks the
// running program over the socket to bring its window to the front, and
// ends with a message naming the folder. Neither descriptor passes to a
// program started from this one (a restart in place, the web processes).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace qzt {

inline constexpr char kInstanceLockFile[] = "qzt-desktop.lock";
inline constexpr char kInstanceSocketFile[] = "qzt-desktop.sock";

// The data folder taken by this program: the lock, and the thread
// "qzt-instance" that answers later starts. Dropping it lets go of both (the
// thread is stopped and joined first).
class InstanceLock {
 public:
  InstanceLock(int lock_fd, int listen_fd, std::function<bool()> present);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  void serve();

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  std::function<bool()> present_;
  std::thread listener_;
};

// A start refused because another program runs on the folder; `message` is
// for the user: "QZT Desktop is already running with the data folder {}."
// or, once the running program has brought its window forward, "QZT Desktop
// is already running with the data folder {}; its window has been brought to
// the front."
struct AlreadyRunning {
  std::string message;
};

// Takes the data folder (which must exist) for this program. When another
// program holds it, asks that one to present its window (waiting a few
// seconds at most for its answer) and fails with AlreadyRunning. Otherwise
// replaces whatever socket an ended program left, listens there and calls
// `present` on the listener thread for each later start's request; its
// answer (whether a window was brought forward) goes back to that start. A
// lock file that this user may only read is locked all the same. A lock
// file that cannot be made or locked, or a socket that cannot be
// listened on, is logged as a warning and start-up goes on (without the
// lock, a second start is not refused; without the socket, it is refused
// without bringing this window forward).
std::expected<std::unique_ptr<InstanceLock>, AlreadyRunning> claim_data_folder(
    const std::filesystem::path& dir, std::function<bool()> present);

}  // namespace qzt
