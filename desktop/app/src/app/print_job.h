// The job shown by the print window. The application state keeps the latest
// one and looks at none of its fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"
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

constexpr auto json_record(json::of<PrintJob>) {
  return json::record("PrintJob", json::field("id", &PrintJob::id),
                      json::field("title", &PrintJob::title), json::field("html", &PrintJob::html),
                      json::field("preparing", &PrintJob::preparing),
                      json::field("trigger_print", &PrintJob::trigger_print),
                      json::field("saved", &PrintJob::saved));
}

}  // namespace qzt
