#include "io_priority.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "db/store.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

constexpr char kKey[] = "6c4e2a0f8d6b4c2a0e8f6d4b2c0a8e6f4d2b0c8a6e4f2d0b8c6a4e2f0d8b6c4a";
constexpr int kIdleClass = 3;

// The I/O class the kernel keeps for the calling thread.
int io_class() { return static_cast<int>(::syscall(SYS_ioprio_get, 1, 0)) >> 13; }

// What a thread sees of its own class: after taking the idle class, while
// it holds the store (nested too), while it holds only the snapshot reader,
// and after.
TEST(IoPriority, AnIdleThreadIsRaisedOnlyWhileItHoldsTheStore) {
  test::TempDir dir;
  const auto path = dir.path() / "store.db";
  auto db = open_db(path, kKey);
  ASSERT_TRUE(db) << db_error_text(db.error());
  auto reader = open_snapshot_reader(path, kKey);
  ASSERT_TRUE(reader) << db_error_text(reader.error());
  const SharedDb store(std::move(*db), std::move(*reader));

  std::thread([&] {
    ASSERT_EQ(use_idle_io_priority(), 0);
    EXPECT_EQ(io_class(), kIdleClass);
    EXPECT_TRUE(io_priority_is_idle());
    {
      auto held = store.lock();
      EXPECT_NE(io_class(), kIdleClass);
      EXPECT_FALSE(io_priority_is_idle());
      {
        RaisedIoPriority nested;
      }
      EXPECT_NE(io_class(), kIdleClass);  // the inner one ending keeps the outer raise
    }
    EXPECT_EQ(io_class(), kIdleClass);
    {
      auto read = store.lock_reader();
      ASSERT_TRUE(read);
      EXPECT_EQ(io_class(), kIdleClass);  // a long export keeps giving way
    }
    EXPECT_TRUE(io_priority_is_idle());
  }).join();

  // A thread that never took the idle class keeps its own class throughout.
  std::thread([&] {
    const int before = io_class();
    EXPECT_NE(before, kIdleClass);
    auto held = store.lock();
    EXPECT_EQ(io_class(), before);
    EXPECT_FALSE(io_priority_is_idle());
  }).join();
}

}  // namespace
}  // namespace qzt
