// Keeps every log line of level Info and above, as "level target: text",
// for as long as it lives.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log.h"

namespace qzt::test {

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) { add_log_sink(sink_); }
  ~LogCapture() { remove_log_sink(sink_); }
  // A copy would share the sink, and the first of the two destroyed would unregister it for both.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const { return sink_->lines(); }

 private:
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<std::string> lines() {
      // base_sink holds this same mutex while it calls sink_it_, so the copy is not taken in the
      // middle of an append.
      std::lock_guard lock(this->mutex_);
      return lines_;
    }

   protected:
    // Runs with mutex_ already held, so locking it here would deadlock. The views need not end in
    // a null, hence the explicit sizes.
    void sink_it_(const spdlog::details::log_msg& msg) override {
      lines_.push_back(std::string(spdlog::level::to_string_view(msg.level).data(),
                                   spdlog::level::to_string_view(msg.level).size()) +
                       " " + std::string(msg.logger_name.data(), msg.logger_name.size()) + ": " +
                       std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}

   private:
    std::vector<std::string> lines_;
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace qzt::test
