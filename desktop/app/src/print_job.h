// The job shown by the print window. The application state keeps the latest
// one and looks at none of its fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "saved_entry.h"

namespace qzt {

struct PrintJob {
  uint64_t id = 0;
  std::string title;
  std::string html;
  bool preparing = false;
  bool trigger_print = false;
  std::optional<SavedEntry> saved;  // the filed copy, when one was filed
  bool operator==(const PrintJob&) const = default;
};

}  // namespace qzt
