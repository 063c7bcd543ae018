// Runs part of a test in a child process as the user nobody, for what holds
// only when a folder's owner is not the process's user: a chmod that fails,
// a folder another user owns. Only root can become another user; tests skip
// otherwise. The child starts from this process as it is at the call (one
// thread: each test runs in a process of its own under CTest).
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace qzt::test {

// The user id of nobody, or none when this process cannot become it.
inline std::optional<uid_t> nobody_uid() {
  if (::geteuid() != 0) return std::nullopt;
  const struct passwd* entry = ::getpwnam("nobody");
  if (entry == nullptr) return std::nullopt;
  return entry->pw_uid;
}

// Runs `body` as nobody (its groups too) and answers the text it returned;
// none when the child could not become nobody or did not end normally.
inline std::optional<std::string> run_as_nobody(const std::function<std::string()>& body) {
  const struct passwd* entry = ::getpwnam("nobody");
  if (entry == nullptr) return std::nullopt;
  const uid_t uid = entry->pw_uid;
  const gid_t gid = entry->pw_gid;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(uid, uid, uid) != 0) {
      std::_Exit(2);
    }
    const std::string out = body();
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
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return out;
}

}  // namespace qzt::test
