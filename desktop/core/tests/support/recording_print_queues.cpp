/*
 * Keeps printed jobs, a listing and two failure texts behind one mutex that every method takes, so
 * a test can set or read them while another thread prints. The setters stay in force until called
 * again with an empty optional, and jobs() returns a copy.
 */
#include "support/recording_print_queues.h"

#include <stdexcept>
#include <utility>

namespace qzt {

std::expected<void, std::string> RecordingPrintQueues::print_raw(
    std::string_view queue, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  if (throw_) throw std::runtime_error(*throw_);
  // Recorded after the throw check and before the failure check: a throwing call leaves no job, a
  // failing one does.
  jobs_.push_back(Job{std::string(queue), {bytes.begin(), bytes.end()}});
  if (fail_) return std::unexpected(*fail_);
  return {};
}

std::expected<std::vector<std::string>, std::string> RecordingPrintQueues::list() {
  std::lock_guard lock(mutex_);
  if (throw_) throw std::runtime_error(*throw_);
  return listing_;
}

void RecordingPrintQueues::fail_jobs(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  fail_ = std::move(text);
}

void RecordingPrintQueues::throw_on_use(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  throw_ = std::move(text);
}

void RecordingPrintQueues::set_listing(
    std::expected<std::vector<std::string>, std::string> listing) {
  std::lock_guard lock(mutex_);
  listing_ = std::move(listing);
}

std::vector<RecordingPrintQueues::Job> RecordingPrintQueues::jobs() const {
  std::lock_guard lock(mutex_);
  return jobs_;
}

}  // namespace qzt
