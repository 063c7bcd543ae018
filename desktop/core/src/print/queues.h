// The seam to the operating system's printer queues: sending raw bytes to a
// queue as one job, and listing the queues. The application gives the real
// one (the print server, no helper process); RecordingPrintQueues stands in
// for tests.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qzt {

// The name of every raw job.
inline constexpr char kRawJobName[] = "QZT Receipt";

class PrintQueues {
 public:
  virtual ~PrintQueues() = default;
  // Sends the bytes unchanged as one raw job named kRawJobName to the queue:
  // a name that passed valid_queue_name, trimmed, "queue" or
  // "queue/instance". Fails with the print system's own text.
  virtual std::expected<void, std::string> print_raw(std::string_view queue,
                                                     std::span<const std::uint8_t> bytes) = 0;
  // Every queue's name ("queue" or "queue/instance") in the print system's
  // order, or the reason there is no list.
  virtual std::expected<std::vector<std::string>, std::string> list() = 0;
};

// The one rule on a queue name, for printing and listing: after trimming
// white space at both ends, 1 to 127 bytes of UTF-8 with no control
// character (U+0000 to U+001F, U+007F to U+009F, as decoded code points).
bool valid_queue_name(std::string_view name);

// The queues' names, each trimmed, those that pass valid_queue_name, in the
// system's order (duplicates kept); empty when there is no list.
std::vector<std::string> list_printer_queues(PrintQueues& queues);

// Records every job and prints nothing; the listing answers what it is
// given. Each operation can be made to fail with a text, or to throw.
class RecordingPrintQueues final : public PrintQueues {
 public:
  struct Job {
    std::string queue;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Job&) const = default;
  };

  std::expected<void, std::string> print_raw(std::string_view queue,
                                             std::span<const std::uint8_t> bytes) override;
  std::expected<std::vector<std::string>, std::string> list() override;

  // With a text, jobs fail with it after being recorded, until reset.
  void fail_jobs(std::optional<std::string> text);
  // With a text, jobs and listings throw std::runtime_error(text), until reset.
  void throw_on_use(std::optional<std::string> text);
  // What list() answers (a failure's text when there is no list).
  void set_listing(std::expected<std::vector<std::string>, std::string> listing);

  std::vector<Job> jobs() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Job> jobs_;
  std::optional<std::string> fail_, throw_;
  std::expected<std::vector<std::string>, std::string> listing_{std::vector<std::string>{}};
};

}  // namespace qzt
