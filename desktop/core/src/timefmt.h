// The one text form of every recorded time stamp: UTC, RFC 3339 with exactly
// three fractional digits and "Z", 24 characters (2024-01-31T12:00:00.000Z).
// Fixed width and zone, so texts sort in time order.
#pragma once

#include <chrono>
#include <string>

namespace qzt {

// The time point in the form above; milliseconds are cut, not rounded.
std::string format_rfc3339(std::chrono::system_clock::time_point time);

// The time point as YYYY-MM-DDTHH:MM:SSZ: whole seconds, cut, for file
// times, which the system keeps in whole seconds for the interface.
std::string format_rfc3339_seconds(std::chrono::system_clock::time_point time);

// The process clock's current time in the form above.
std::string now_rfc3339();

}  // namespace qzt
