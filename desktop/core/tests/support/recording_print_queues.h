// Print queues for tests: they record every job and print nothing; the
// listing answers what it is given. Each operation can be made to fail with
// a text, or to throw.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "print/queues.h"

namespace qzt {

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
