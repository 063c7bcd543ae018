#include "log.h"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>

#include "log_file.h"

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
    // No log file: standard error still gets every line.
    if (auto file = LogFileSink::open(log_dir / "qzt-desktop.log")) sink->add_sink(*file);
  }
}

void add_log_sink(std::shared_ptr<spdlog::sinks::sink> sink) { shared_sink()->add_sink(std::move(sink)); }

void remove_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  shared_sink()->remove_sink(sink);
}

}  // namespace qzt
