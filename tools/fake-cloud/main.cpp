// qzt-fake-cloud: runs the fake cloud API on 127.0.0.1 until interrupted, for
// trying the desktop program against it by hand.
#include <csignal>
#include <cstdio>

#include "fake_cloud.h"

int main() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before the server's threads start, so only sigwait() sees them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  qzt::fake::FakeCloud cloud;
  std::printf("fake cloud listening on %s\nsign in as %s with password \"%s\"\n",
              cloud.base_url().c_str(), qzt::fake::FakeCloud::kEmail,
              qzt::fake::FakeCloud::kPassword);
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
