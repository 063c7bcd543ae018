#include "print/queues.h"

#include <stdexcept>

#include "text/unicode.h"

namespace qzt {

namespace {

constexpr std::size_t kMaxQueueNameBytes = 127;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

bool valid_queue_name(std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty() || trimmed.size() > kMaxQueueNameBytes) return false;
  for (char32_t c : decode_utf8(trimmed)) {
    if (is_control(c)) return false;
  }
  return true;
}

std::vector<std::string> list_printer_queues(PrintQueues& queues) {
  std::vector<std::string> names;
  auto listed = queues.list();
  if (!listed) return names;
  for (const std::string& name : *listed) {
    if (valid_queue_name(name)) names.emplace_back(trim_white_space(name));
  }
  return names;
}

std::expected<void, std::string> RecordingPrintQueues::print_raw(
    std::string_view queue, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  if (throw_) throw std::runtime_error(*throw_);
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
