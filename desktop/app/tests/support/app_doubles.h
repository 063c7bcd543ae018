// The application's seams to the operating system as test doubles, for a
// test to hand to App and to look into: a keyring in memory, a launcher that
// starts nothing and print queues that print nothing, each recording what it
// was asked.
#pragma once

#include <memory>

#include "support/memory_keyring.h"
#include "support/recording_launcher.h"
#include "support/recording_print_queues.h"

namespace qzt::testing {

struct AppDoubles {
  std::shared_ptr<platform::MemoryKeyring> keyring = std::make_shared<platform::MemoryKeyring>();
  std::shared_ptr<platform::RecordingLauncher> launcher =
      std::make_shared<platform::RecordingLauncher>();
  std::shared_ptr<RecordingPrintQueues> print_queues = std::make_shared<RecordingPrintQueues>();
};

}  // namespace qzt::testing
