// A store in memory with the whole schema, for tests of the store functions.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <utility>

#include "db/migrations.h"
#include "db/sqlite.h"

namespace qzt::test {

inline Db migrated_memory_db() {
  auto db = Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(db.has_value());
  EXPECT_TRUE(migrate(*db).has_value());
  return std::move(*db);
}

// Runs SQL that must succeed (fixtures).
inline void exec_ok(Db& db, const std::string& sql) {
  auto ran = db.exec(sql.c_str());
  ASSERT_TRUE(ran.has_value()) << sql << ": " << ran.error().message;
}

}  // namespace qzt::test
