/*
 * Appends formatted log lines to a file and holds in memory what the file refuses. sink_it_ first
 * drains older lines, then writes the new one and hands what is left of it to keep(). The queue,
 * its byte count and the tally of lost lines are shared by these steps without a lock of their
 * own, because spdlog's base_sink calls sink_it_ and flush_ with its mutex held.
 */
#include "log_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <spdlog/details/log_msg.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "files.h"
#include "log.h"
#include "timefmt.h"

namespace qzt {

std::expected<std::shared_ptr<LogFileSink>, std::string> LogFileSink::open(
    const std::filesystem::path& path, std::size_t kept_bytes) {
  // O_APPEND puts each write at the file's current end, and O_CLOEXEC closes the descriptor in
  // programs this process starts.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  return std::make_shared<LogFileSink>(fd, kept_bytes);
}

// Takes over `fd`: the destructor closes it, so the caller must not.
LogFileSink::LogFileSink(int fd, std::size_t kept_bytes) : fd_(fd), kept_bytes_limit_(kept_bytes) {}

LogFileSink::~LogFileSink() {
  (void)drain();
  ::close(fd_);
}

std::size_t LogFileSink::write_some(std::string_view text) {
  std::size_t done = 0;
  // One write() may take only part of the text, so the loop goes on from `done`; a signal (EINTR)
  // just repeats the call.
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Later errors do not replace the first. A write of zero bytes sets no errno, so ENOSPC
      // stands for it.
      if (first_error_ == 0) first_error_ = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Once the kept lines are out, a tally of lost ones is turned into a notice that joins the queue,
// and the loop runs again to write it. A notice written in part is thus completed like any other
// line.
bool LogFileSink::drain() {
  for (;;) {
    while (!kept_.empty()) {
      std::string& front = kept_.front();
      const std::size_t done = write_some(front);
      // The count covers unwritten bytes only: a front line of 100 bytes with 40 taken leaves 60
      // in both the string and the count.
      kept_bytes_ -= done;
      if (done < front.size()) {
        front.erase(0, done);
        return false;
      }
      kept_.pop_front();
    }
    if (lost_ == 0) break;
    const std::string text = fmt::format(
        "{} log line{} from {} to {} could not be written to this file ({}) and {} lost", lost_,
        lost_ == 1 ? "" : "s", format_rfc3339(first_lost_), format_rfc3339(last_lost_),
        os_error_text(first_error_), lost_ == 1 ? "is" : "are");
    const spdlog::details::log_msg msg(spdlog::log_clock::now(), spdlog::source_loc{}, kLogTarget,
                                       spdlog::level::warn, text);
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    kept_.emplace_back(formatted.data(), formatted.size());
    kept_bytes_ += kept_.back().size();
    lost_ = 0;
  }
  first_error_ = 0;
  return true;
}

void LogFileSink::keep(std::string line, std::chrono::system_clock::time_point time, bool begun) {
  // The rest of a line begun is kept whatever the bound, so no line is torn.
  if (begun || kept_bytes_ + line.size() <= kept_bytes_limit_) {
    kept_bytes_ += line.size();
    kept_.push_back(std::move(line));
    return;
  }
  if (lost_++ == 0) first_lost_ = time;
  last_lost_ = time;
}

void LogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  std::string line(formatted.data(), formatted.size());
  // While older bytes wait, the new line is not tried: it would land out of order, or inside a
  // line half written.
  if (!drain()) return keep(std::move(line), msg.time, false);
  const std::size_t done = write_some(line);
  if (done == line.size()) return;
  line.erase(0, done);
  keep(std::move(line), msg.time, done > 0);
}

void LogFileSink::flush_() { (void)drain(); }

}  // namespace qzt
