/*
 * Sender and receiver share one WakeCore, whose counts and flag are touched only under its mutex.
 * Sending raises the pending count, and a successful wait sets it back to 0, so three sends before
 * a wait give one Woken. Copying or destroying senders moves the sender count; at 0, a wait
 * answers Closed once no wake is left. After the receiver goes, sends answer false.
 */
#include "app/wake.h"

#include <condition_variable>
#include <mutex>

namespace qzt {

namespace detail {
struct WakeCore {
  std::mutex mutex;
  std::condition_variable_any cv;
  uint64_t pending = 0;
  // Counts the WakeSender objects that hold this core; one that was moved from holds none and is
  // not counted.
  uint64_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

namespace {
void add_sender(detail::WakeCore& core) {
  std::lock_guard lock(core.mutex);
  ++core.senders;
}
}  // namespace

std::pair<WakeSender, WakeReceiver> make_wake_channel() {
  auto core = std::make_shared<detail::WakeCore>();
  return {WakeSender(core), WakeReceiver(core)};
}

WakeSender::WakeSender(std::shared_ptr<detail::WakeCore> core) : core_(std::move(core)) {
  add_sender(*core_);
}

WakeSender::WakeSender(const WakeSender& other) : core_(other.core_) {
  if (core_) add_sender(*core_);
}

// Without the self-check, release() would empty core_ before it is copied, and the sender would
// lose its channel.
WakeSender& WakeSender::operator=(const WakeSender& other) {
  if (this != &other) {
    release();
    core_ = other.core_;
    if (core_) add_sender(*core_);
  }
  return *this;
}

WakeSender& WakeSender::operator=(WakeSender&& other) noexcept {
  if (this != &other) {
    release();
    // The count stays as it is: the other sender's share passes to this one.
    core_ = std::move(other.core_);
  }
  return *this;
}

WakeSender::~WakeSender() { release(); }

void WakeSender::release() {
  if (!core_) return;
  // Emptying core_ makes a second release() do nothing, and the local copy keeps the core alive
  // through the notify below.
  auto core = std::move(core_);
  {
    std::lock_guard lock(core->mutex);
    --core->senders;
  }
  // The last sender gone closes the channel for a waiting receiver.
  core->cv.notify_all();
}

bool WakeSender::send() const {
  if (!core_) return false;
  {
    std::lock_guard lock(core_->mutex);
    if (!core_->receiver_alive) return false;
    ++core_->pending;
  }
  core_->cv.notify_one();
  return true;
}

WakeReceiver::WakeReceiver(std::shared_ptr<detail::WakeCore> core) : core_(std::move(core)) {}

WakeReceiver& WakeReceiver::operator=(WakeReceiver&& other) noexcept {
  if (this != &other) {
    release();
    core_ = std::move(other.core_);
  }
  return *this;
}

WakeReceiver::~WakeReceiver() { release(); }

void WakeReceiver::release() {
  if (!core_) return;
  auto core = std::move(core_);  // keeps the mutex alive until it is unlocked
  std::lock_guard lock(core->mutex);
  core->receiver_alive = false;
  core->pending = 0;
}

WakeReceiver::Wait WakeReceiver::wait() {
  std::unique_lock lock(core_->mutex);
  core_->cv.wait(lock, [&] { return core_->pending > 0 || core_->senders == 0; });
  // Tested before closing, so wakes queued by a sender that is now gone are still delivered.
  if (core_->pending == 0) return Wait::Closed;
  core_->pending = 0;
  return Wait::Woken;
}

WakeReceiver::Wait WakeReceiver::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(core_->mutex);
  bool ready =
      core_->cv.wait_for(lock, limit, [&] { return core_->pending > 0 || core_->senders == 0; });
  if (!ready) return Wait::TimedOut;
  if (core_->pending == 0) return Wait::Closed;
  core_->pending = 0;
  return Wait::Woken;
}

WakeReceiver::Wait WakeReceiver::wait_for(std::chrono::milliseconds limit, std::stop_token stop) {
  std::unique_lock lock(core_->mutex);
  bool ready = core_->cv.wait_for(lock, stop, limit,
                                  [&] { return core_->pending > 0 || core_->senders == 0; });
  // Comes first because the wait can also return true with a stop requested; returning here leaves
  // pending untouched.
  if (stop.stop_requested()) return Wait::Stopped;
  if (!ready) return Wait::TimedOut;
  if (core_->pending == 0) return Wait::Closed;
  core_->pending = 0;
  return Wait::Woken;
}

WakeReceiver::Wait WakeReceiver::wait(std::stop_token stop) {
  std::unique_lock lock(core_->mutex);
  bool ready =
      core_->cv.wait(lock, stop, [&] { return core_->pending > 0 || core_->senders == 0; });
  // The wait returns its condition's value, so a wake already queued is answered as Woken even
  // when a stop is requested.
  if (!ready) return Wait::Stopped;
  if (core_->pending == 0) return Wait::Closed;
  core_->pending = 0;
  return Wait::Woken;
}

bool WakeReceiver::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
  std::unique_lock lock(core_->mutex);
  // Only a stop request ends the sleep early; wakes are left for drain().
  (void)core_->cv.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

uint64_t WakeReceiver::drain() {
  std::lock_guard lock(core_->mutex);
  return std::exchange(core_->pending, 0);
}

}  // namespace qzt
