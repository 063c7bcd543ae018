// Wake channels: an unbounded multi-producer channel of empty messages. The
// state keeps a sender; the background thread it wakes owns the receiver.
// Sending never blocks; the receiver takes a burst of queued wakes as one.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <utility>

namespace qzt {

namespace detail {
struct WakeCore;
}

class WakeSender {
 public:
  WakeSender(const WakeSender& other);
  WakeSender& operator=(const WakeSender& other);
  WakeSender(WakeSender&& other) noexcept = default;
  WakeSender& operator=(WakeSender&& other) noexcept;
  ~WakeSender();

  // Queues one wake. False when the receiver is gone (the wake is dropped).
  bool send() const;

 private:
  friend std::pair<WakeSender, class WakeReceiver> make_wake_channel();
  explicit WakeSender(std::shared_ptr<detail::WakeCore> core);
  void release();
  std::shared_ptr<detail::WakeCore> core_;
};

class WakeReceiver {
 public:
  enum class Wait { Woken, TimedOut, Closed, Stopped };

  WakeReceiver(WakeReceiver&& other) noexcept = default;
  WakeReceiver& operator=(WakeReceiver&& other) noexcept;
  WakeReceiver(const WakeReceiver&) = delete;
  WakeReceiver& operator=(const WakeReceiver&) = delete;
  ~WakeReceiver();

  // Blocks until at least one wake is queued and takes all of them, or until
  // every sender is gone and nothing is queued (Closed).
  Wait wait();
  // As wait(), giving up after the time limit (TimedOut).
  Wait wait_for(std::chrono::milliseconds limit);
  // As wait_for(), also ending when a stop is requested (Stopped, the
  // queued wakes left in place).
  Wait wait_for(std::chrono::milliseconds limit, std::stop_token stop);
  // As wait(), also ending when a stop is requested (Stopped; the wakes
  // stay queued). A background thread's loop waits this way, so that an
  // application that is destroyed (in tests) gets its lease back.
  Wait wait(std::stop_token stop);
  // Sleeps for the duration without taking any wake (wakes sent meanwhile
  // stay queued). False when a stop was requested first.
  bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop);
  // Takes every wake already queued without blocking; answers how many.
  uint64_t drain();

 private:
  friend std::pair<WakeSender, WakeReceiver> make_wake_channel();
  explicit WakeReceiver(std::shared_ptr<detail::WakeCore> core);
  void release();
  std::shared_ptr<detail::WakeCore> core_;
};

std::pair<WakeSender, WakeReceiver> make_wake_channel();

}  // namespace qzt
