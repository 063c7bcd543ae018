/*
 * Holds the process-wide clock in an atomic pointer, so threads can read it while another thread
 * swaps it.
 */
#include "clock.h"

#include <atomic>

namespace qzt {

namespace {

const SystemClock kSystemClock;
std::atomic<const Clock*> current_clock{&kSystemClock};

}  // namespace

const Clock& process_clock() { return *current_clock.load(std::memory_order_acquire); }

void set_process_clock(const Clock* clock) {
  current_clock.store(clock ? clock : &kSystemClock, std::memory_order_release);
}

}  // namespace qzt
