// Opens fail with EMFILE past a few more descriptors while an OpenFileLimit
// lives, so that a test can show what holds too many: the process's soft
// limit lowered to the descriptors open now and `more`, restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <iterator>

namespace qzt::test {

class OpenFileLimit {
 public:
  explicit OpenFileLimit(rlim_t more) {
    if (::getrlimit(RLIMIT_NOFILE, &old_) != 0) ADD_FAILURE() << "getrlimit failed";
    rlimit limit = old_;
    limit.rlim_cur = std::min(old_.rlim_max, open_now() + more);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ADD_FAILURE() << "setrlimit failed";
  }
  ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  OpenFileLimit(const OpenFileLimit&) = delete;
  OpenFileLimit& operator=(const OpenFileLimit&) = delete;

  // The descriptors the process holds (the listing's own one among them).
  static rlim_t open_now() {
    const std::filesystem::directory_iterator fds("/proc/self/fd");
    return static_cast<rlim_t>(std::distance(begin(fds), end(fds)));
  }

 private:
  rlimit old_{};
};

}  // namespace qzt::test
