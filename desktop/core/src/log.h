// Loggers by target. Lines of level Info and above are kept; the sinks
// (standard error, the log file in the data folder) are set by start-up.
#pragma once

#include <spdlog/logger.h>

#include <filesystem>
#include <memory>
#include <string>

namespace qzt {

inline constexpr char kLogTarget[] = "qzt_desktop_lib";
inline constexpr char kBackupLogTarget[] = "qzt_desktop_lib::backup";

// The logger of a target; made on first use with the current sinks.
std::shared_ptr<spdlog::logger> logger(const std::string& target = kLogTarget);

// Sends every target's lines to standard error and, when a folder is given,
// to "qzt-desktop.log" in it (LogFileSink, which keeps the lines a full
// disk refuses until it takes them again).
void init_logging(const std::filesystem::path& log_dir);

// Adds a sink to every logger, present and future (tests capture lines).
void add_log_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

}  // namespace qzt
