/*
 * Formats time points as UTC text; the shorter form and the current time are both derived from
 * format_rfc3339.
 */
#include "timefmt.h"

#include <fmt/format.h>

#include "clock.h"

namespace qzt {

std::string format_rfc3339(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor, not a cast: before 1970 a cast would round toward the epoch.
  const auto ms = floor<milliseconds>(time);
  // Flooring to the day keeps the remainder non-negative: 1 ms before the epoch becomes 1969-12-31
  // plus 23:59:59.999.
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss clock_time{ms - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock_time.hours().count(), clock_time.minutes().count(),
                     clock_time.seconds().count(), clock_time.subseconds().count());
}

std::string format_rfc3339_seconds(std::chrono::system_clock::time_point time) {
  // The first 19 characters end after the seconds, given a four-digit year.
  return format_rfc3339(time).substr(0, 19) + "Z";
}

std::string now_rfc3339() { return format_rfc3339(process_clock().now()); }

}  // namespace qzt
