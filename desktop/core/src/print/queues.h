// The seam to the operating system's printer queues: sending raw bytes to a
// queue as one job, and listing the queues. The application gives the real
// one (the print server, no helper process); tests give a double of their own.
#pragma once

#include <cstdint>
#include <expected>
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

}  // namespace qzt
