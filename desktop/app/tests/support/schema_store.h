// Sessions whose in-memory store carries the real schema, for commands that
// read and write the user's tables.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/migrations.h"
#include "support/app_fixture.h"

namespace qzt::testing {

inline SharedDb schema_store() {
  SharedDb db = memory_store();
  auto migrated = migrate(*db.lock());
  EXPECT_TRUE(migrated.has_value()) << (migrated ? "" : db_error_text(migrated.error()));
  return db;
}

inline CurrentSession schema_session(std::string server_url = "http://127.0.0.1:1/v1",
                                     std::optional<std::string> token = std::string("token-1"),
                                     std::optional<ActiveBusiness> business = test_business()) {
  return CurrentSession(std::move(server_url), User{"user-1", "a@example.com", {}, {}},
                        std::move(token), std::move(business), schema_store());
}

}  // namespace qzt::testing
