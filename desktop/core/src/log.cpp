#include "log.h"

#include <fcntl.h>
#include <unistd.h>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>

namespace qzt {

namespace {

// Every logger writes into one distributing sink, so sinks can be changed
// for all targets at once.
std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sink() {
  static auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
  return sink;
}

std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(const std::string& target) {
  std::lock_guard lock(registry_mutex());
  if (auto existing = spdlog::get(target)) return existing;
  auto made = std::make_shared<spdlog::logger>(target, shared_sink());
  made->set_level(spdlog::level::info);
  made->flush_on(spdlog::level::warn);
  spdlog::register_logger(made);
  return made;
}

void init_logging(const std::filesystem::path& log_dir) {
  auto sink = shared_sink();
  sink->add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
  if (!log_dir.empty()) {
    const std::filesystem::path file = log_dir / "qzt-desktop.log";
    // Created owner-only; the sink then appends to it.
    if (int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600); fd >= 0) {
      ::close(fd);
    }
    try {
      sink->add_sink(std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string()));
    } catch (const spdlog::spdlog_ex&) {
      // No log file: standard error still gets every line.
    }
  }
}

void add_log_sink(std::shared_ptr<spdlog::sinks::sink> sink) { shared_sink()->add_sink(std::move(sink)); }

void remove_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  shared_sink()->remove_sink(sink);
}

}  // namespace qzt
