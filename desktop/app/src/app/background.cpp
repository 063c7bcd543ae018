#include "app/background.h"

#include <utility>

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
