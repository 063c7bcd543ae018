// The session kept in "session_json": written compact, read back only when
// it is a valid Session.
#include "stored_session.h"

#include <gtest/gtest.h>

#include "db/meta.h"
#include "db/meta_keys.h"

namespace qzt {
namespace {

// An in-memory database belongs to its one connection, so each call gives a separate store with an
// empty meta table. The value column allows NULL, which one of the cases below inserts.
SharedDb meta_store() {
  auto opened = Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT)").has_value());
  return SharedDb(std::move(*opened));
}

TEST(StoredSession, WritesCompactJsonAndReadsItBack) {
  SharedDb db = meta_store();
  Session session{
      User{"u-1", "a@example.com", std::nullopt, "Ada"},
      ActiveBusiness{"b-1", "Shop", "retail", "UG", "UGX", "Africa/Kampala", "owner", {"till"}}};
  store_session_json(db, session);
  // Locked only after the write: store_session_json takes the SharedDb, while the readers below
  // take the Db behind the lock.
  auto store = db.lock();
  // Compares the whole text, so member order, missing whitespace and the unset phone number
  // written as null all count.
  EXPECT_EQ(meta_get(*store, meta_key::kSessionJson).value(),
            R"({"user":{"id":"u-1","email":"a@example.com","phone_number":null,)"
            R"("display_name":"Ada"},"active_business":{"id":"b-1","name":"Shop",)"
            R"("business_type":"retail","country_code":"UG","base_currency":"UGX",)"
            R"("timezone":"Africa/Kampala","membership_role":"owner","modules":["till"]}})");
  EXPECT_EQ(load_session_json(*store), session);
}

TEST(StoredSession, AnythingButAValidSessionReadsAsNone) {
  struct Case {
    const char* what;
    const char* sql;
  } cases[] = {
      {"absent", "DELETE FROM meta"},
      {"NULL", "INSERT INTO meta VALUES ('session_json', NULL)"},
      {"not JSON", "INSERT INTO meta VALUES ('session_json', 'not json')"},
      {"no user", "INSERT INTO meta VALUES ('session_json', '{\"active_business\":null}')"},
      {"trailing text", "INSERT INTO meta VALUES ('session_json', '{\"user\":{\"id\":\"u\"}} x')"},
      {"a blob", "INSERT INTO meta VALUES ('session_json', x'7b7d')"},
  };
  for (const auto& c : cases) {
    // A new store for each case, because the inserts share one primary key and a second one would
    // fail.
    SharedDb db = meta_store();
    auto store = db.lock();
    // Must stop here on failure: a row that was never inserted also reads as none, and the case
    // would pass without testing its value.
    ASSERT_TRUE(store->exec(c.sql).has_value()) << c.what;
    EXPECT_EQ(load_session_json(*store), std::nullopt) << c.what;
  }
  // Without a business the session still reads.
  SharedDb db = meta_store();
  auto store = db.lock();
  ASSERT_TRUE(store->exec("INSERT INTO meta VALUES ('session_json', '{\"user\":{\"id\":\"u\"}}')")
                  .has_value());
  // Only the id is in the JSON; the other user fields come back as their defaults.
  EXPECT_EQ(load_session_json(*store), (Session{User{"u", {}, {}, {}}, std::nullopt}));
}

TEST(StoredSession, AFailedWriteIsDropped) {
  auto opened = Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  SharedDb db(std::move(*opened));  // no meta table
  store_session_json(db, Session{User{"u", {}, {}, {}}, std::nullopt});
  store_session_json(SharedDb(), Session{});  // no store at all
  auto store = db.lock();
  // Here the read has no table either, and must answer none.
  EXPECT_EQ(load_session_json(*store), std::nullopt);
}

}  // namespace
}  // namespace qzt
