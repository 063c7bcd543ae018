/*
 * Checks the millisecond UTC stamps made from a given time and from the process clock, which
 * ScopedProcessClock points at a FakeClock until its scope ends.
 */
#include "timefmt.h"

#include <gtest/gtest.h>

#include "clock.h"
#include "support/fake_clock.h"

namespace qzt {
namespace {

using namespace std::chrono;

// The cut goes towards the earlier millisecond even before 1970: one nanosecond short of the epoch
// gives 23:59:59.999 of the day before, where cutting towards zero would give the epoch itself.
TEST(TimeStamps, FormatCutsToMilliseconds) {
  const sys_days day = 2024y / January / 31;
  const struct {
    system_clock::time_point time;
    const char* text;
  } cases[] = {
      {day + 12h, "2024-01-31T12:00:00.000Z"},
      {day + 12h + 999900us, "2024-01-31T12:00:00.999Z"},  // .9999 s is cut, not rounded
      {day + 23h + 59min + 59s + 999999999ns, "2024-01-31T23:59:59.999Z"},
      {sys_days{2000y / February / 29} + 1ms, "2000-02-29T00:00:00.001Z"},
      {system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
      {system_clock::time_point{} - 1ns, "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339(c.time), c.text);
  }
}

TEST(TimeStamps, NowComesFromTheProcessClock) {
  FakeClock clock(sys_days{2024y / January / 31} + 12h + 999900us);
  {
    ScopedProcessClock in_place(clock);
    EXPECT_EQ(now_rfc3339(), "2024-01-31T12:00:00.999Z");
    // 999900 + 100 microseconds make a full second, so the stamp moves from .999 to .000 of the
    // next second.
    clock.advance(100us);
    EXPECT_EQ(now_rfc3339(), "2024-01-31T12:00:01.000Z");
  }
  // The system clock again: 24 characters, "." before the last three digits, "Z".
  const std::string now = now_rfc3339();
  ASSERT_EQ(now.size(), 24u);
  EXPECT_EQ(now[19], '.');
  EXPECT_EQ(now.back(), 'Z');
  EXPECT_GE(now, "2024-");
}

TEST(TimeStamps, FakeMonotonicTimeMovesOnlyWhenTold) {
  FakeClock clock;
  ScopedProcessClock in_place(clock);
  const auto start = process_clock().monotonic();
  EXPECT_EQ(process_clock().monotonic(), start);
  clock.advance(15s);
  EXPECT_EQ(process_clock().monotonic() - start, 15s);
}

}  // namespace
}  // namespace qzt
