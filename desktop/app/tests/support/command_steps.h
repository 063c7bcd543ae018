// For command tests on the session fixture: what followed each call, as
// "event session after sync N, backup M" lines (wakes drained when the event
// is sent), then the wakes left after the answer.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "support/session_fixture.h"

namespace qzt::testing {

// On any fixture derived from SessionFixture.
template <class Base>
class CommandStepsOf : public Base {
 protected:
  using Base::backup_wakes_;
  using Base::shell_;
  using Base::sync_wakes_;

  CommandStepsOf() {
    shell_.on_emit([this](std::string_view event, std::string_view) {
      std::lock_guard lock(mutex_);
      steps_.push_back("event " + std::string(event) + " after sync " +
                       std::to_string(sync_wakes_->drain()) + ", backup " +
                       std::to_string(backup_wakes_->drain()));
    });
  }

  // The steps since the last call, ending with the wakes sent after the last
  // event (or without one).
  std::vector<std::string> steps() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out = std::move(steps_);
    steps_.clear();
    const uint64_t sync = sync_wakes_->drain();
    const uint64_t backup = backup_wakes_->drain();
    if (sync + backup > 0) {
      out.push_back("then sync " + std::to_string(sync) + ", backup " + std::to_string(backup));
    }
    return out;
  }

  std::mutex mutex_;
  std::vector<std::string> steps_;
};

using CommandStepsFixture = CommandStepsOf<SessionFixture>;

}  // namespace qzt::testing
