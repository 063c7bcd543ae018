// A store in memory, empty or with the whole schema, for tests of the store
// functions.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <utility>

#include "db/migrations.h"
#include "db/sqlite.h"

namespace qzt::test {

// An empty store in memory, without the schema.
inline Db memory_db() {
  auto db = Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(db.has_value());
  return std::move(*db);
}

inline Db migrated_memory_db() {
  Db db = memory_db();
  EXPECT_TRUE(migrate(db).has_value());
  return db;
}

// Runs SQL that must succeed (fixtures).
inline void exec_ok(Db& db, const std::string& sql) {
  auto ran = db.exec(sql.c_str());
  ASSERT_TRUE(ran.has_value()) << sql << ": " << ran.error().message;
}

}  // namespace qzt::test
