#include "app/background.h"

#include <pthread.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "log.h"

namespace qzt {

BackgroundThreads::Lease::Lease(Lease&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), stop_(std::move(other.stop_)) {}

BackgroundThreads::Lease::~Lease() {
  if (owner_) owner_->release();
}

BackgroundThreads::~BackgroundThreads() {
  stop_.request_stop();
  std::unique_lock lock(mutex_);
  released_.wait(lock, [this] { return leases_ == 0; });
}

void BackgroundThreads::spawn(const char* name, std::string_view what,
                              std::move_only_function<void(std::stop_token)> work) {
  try {
    std::thread thread(
        [name = std::string(name), lease = lease(), work = std::move(work)]() mutable {
          // Named by itself, so that the work never runs under another name.
          pthread_setname_np(pthread_self(), name.c_str());
          work(lease.stop_token());
          // What the work holds goes before the lease lets the application go.
          work = nullptr;
        });
    // Named here too, so that the thread has its name once spawn returns,
    // whether or not it has begun to run.
    pthread_setname_np(thread.native_handle(), name);
    thread.detach();
  } catch (const std::system_error& error) {
    auto log = logger();
    log->error("{}: {}", what, error.what());
    log->flush();
    std::abort();
  }
}

BackgroundThreads::Lease BackgroundThreads::lease() {
  std::lock_guard lock(mutex_);
  ++leases_;
  return Lease(*this, stop_.get_token());
}

void BackgroundThreads::release() {
  // Notified under the lock: once it is released, the waiting destructor
  // may free everything.
  std::lock_guard lock(mutex_);
  --leases_;
  released_.notify_all();
}

}  // namespace qzt
