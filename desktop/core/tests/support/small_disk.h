// Runs part of a test in a child process that has a small disk of its own:
// a tmpfs of a given size mounted on a fresh folder in a mount namespace
// that only the child sees, so writes there meet a real full disk (ENOSPC)
// and nothing else on the machine changes. Root makes the namespace at once;
// another user through a user namespace of its own. The child starts from
// this process as it is at the call (one thread: each test runs in a process
// of its own under CTest) and ends with its mount.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace qzt::test {

namespace small_disk_detail {

constexpr int kNoNamespace = 77;

inline bool write_text(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

// A mount namespace of this process's own, its mounts private to it.
inline bool enter_private_mounts() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return false;
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    // The same user inside, so the files made there have an owner.
    if (!write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return false;
    }
  }
  return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace small_disk_detail

// Runs `body` with the path of a folder on a disk of `bytes` and answers the
// text it returned; none when this process may not make a mount namespace
// (tests skip then). A child that fails otherwise fails the test.
inline std::optional<std::string> run_on_small_disk(
    std::size_t bytes, const std::function<std::string(const std::filesystem::path&)>& body) {
  TempDir mount_point;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    ADD_FAILURE() << "no pipe";
    return std::string();
  }
  const pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "no fork";
    return std::string();
  }
  if (child == 0) {
    ::close(pipe_fds[0]);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (!small_disk_detail::enter_private_mounts() ||
        ::mount("qzt-test", mount_point.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.c_str()) != 0) {
      std::_Exit(small_disk_detail::kNoNamespace);
    }
    const std::string out = body(mount_point.path());
    for (std::size_t done = 0; done < out.size();) {
      ssize_t n = ::write(pipe_fds[1], out.data() + done, out.size() - done);
      if (n <= 0) std::_Exit(3);
      done += static_cast<std::size_t>(n);
    }
    std::_Exit(0);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    ADD_FAILURE() << "the child on the small disk did not end normally";
    return out;
  }
  if (WEXITSTATUS(status) == small_disk_detail::kNoNamespace) return std::nullopt;
  if (WEXITSTATUS(status) != 0) ADD_FAILURE() << "the child exited with " << WEXITSTATUS(status);
  return out;
}

}  // namespace qzt::test
