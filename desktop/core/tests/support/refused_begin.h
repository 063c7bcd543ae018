// A connection that refuses to begin a transaction, for the tests of a
// store that cannot start one.
#pragma once

#include <sqlite3.h>

#include <cstring>

#include "db/sqlite.h"

namespace qzt::test {

// While it lives, the connection refuses to begin a transaction ("not
// authorized"), as a store that cannot start one; ending it lifts the refusal.
class RefusedBegin {
 public:
  explicit RefusedBegin(Db& db) : db_(db) { sqlite3_set_authorizer(db_.handle(), &refuse, nullptr); }
  ~RefusedBegin() { sqlite3_set_authorizer(db_.handle(), nullptr, nullptr); }
  RefusedBegin(const RefusedBegin&) = delete;
  RefusedBegin& operator=(const RefusedBegin&) = delete;

 private:
  static int refuse(void*, int action, const char* what, const char*, const char*, const char*) {
    const bool begin = action == SQLITE_TRANSACTION && what && std::strcmp(what, "BEGIN") == 0;
    return begin ? SQLITE_DENY : SQLITE_OK;
  }
  Db& db_;
};

}  // namespace qzt::test
