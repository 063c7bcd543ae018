// Sessions whose in-memory store carries the real schema, for commands that
// read and write the user's tables.
#pragma once

#include <optional>
#include <string>

#include "support/app_fixture.h"
#include "support/session_fixture.h"

namespace qzt::testing {

inline CurrentSession schema_session(std::string server_url = "http://127.0.0.1:1/v1",
                                     std::optional<std::string> token = std::string("token-1"),
                                     std::optional<ActiveBusiness> business = test_business()) {
  return CurrentSession(std::move(server_url), User{"user-1", "a@example.com", {}, {}},
                        std::move(token), std::move(business), migrated_memory_store());
}

}  // namespace qzt::testing
