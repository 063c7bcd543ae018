// The log file's sink. Each line is appended to the file with one write as
// it comes. A line the file does not take (a full disk, a failing device)
// is kept in memory, up to a bound in bytes, and written before the next
// line (or at the next flush) once the file takes lines again, in order;
// a line written in part is completed, never torn. Lines beyond the bound
// are dropped and counted, and where they were one line says how many were
// lost, between which times (UTC), and why. Kept lines are in memory only:
// the sink's destructor gives them a last try, a killed process loses them.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace qzt {

class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // What is kept while the file takes no lines: some hundreds of lines.
  static constexpr std::size_t kKeptBytes = 128 * 1024;

  // Appends to `path`, made owner-only when it is new; the system's reason
  // when it cannot be opened.
  static std::expected<std::shared_ptr<LogFileSink>, std::string> open(
      const std::filesystem::path& path, std::size_t kept_bytes = kKeptBytes);

  LogFileSink(int fd, std::size_t kept_bytes);
  ~LogFileSink() override;
  LogFileSink(const LogFileSink&) = delete;
  LogFileSink& operator=(const LogFileSink&) = delete;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  // Writes what the file takes of `text`: the bytes written.
  std::size_t write_some(std::string_view text);
  // Writes the kept lines, and the line of the lost ones after them; whether
  // nothing is left.
  bool drain();
  void keep(std::string line, std::chrono::system_clock::time_point time, bool begun);

  int fd_;
  std::size_t kept_bytes_limit_;
  std::deque<std::string> kept_;  // the front one may be the rest of a line begun
  std::size_t kept_bytes_ = 0;
  uint64_t lost_ = 0;
  std::chrono::system_clock::time_point first_lost_, last_lost_;
  int first_error_ = 0;  // errno of the first write the file refused since it last took all
};

}  // namespace qzt
