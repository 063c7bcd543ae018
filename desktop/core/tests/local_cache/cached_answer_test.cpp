// Fresh answers of the interface: which are kept as snapshots, and the
// product and customer lists written into the mirror.
#include "local_cache/cached_answer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "local_cache/snapshots.h"
#include "local_cache/store_rows.h"
#include "support/log_capture.h"
#include "support/migrated_store.h"
#include "support/refused_begin.h"

namespace qzt {
namespace {

using nlohmann::json;
using test::customers_text;
using test::exec_ok;
using test::kAt;
using test::migrated_memory_db;
using test::overrides_text;
using test::products_text;
using test::snapshots_text;

CachedAnswerOutcome stored(Db& db, const std::string& path, const json& value) {
  auto outcome = store_cached_answer(db, "biz-1", path, value, kAt);
  EXPECT_TRUE(outcome.has_value()) << path << ": " << outcome.error().message;
  return outcome.value_or(CachedAnswerOutcome{});
}

TEST(CachedAnswer, WhichPathsAreKept) {
  struct Case {
    const char* path;
    const char* value;
    CachedAnswerOutcome expected;
    const char* snapshot;  // "" when nothing is kept
  };
  const Case cases[] = {
      {"/invoices?page=3", R"({"items":[]})", {true, false}, R"(/invoices={"items":[]})"},
      {"/money", "null", {true, false}, "/money=null"},
      {"/products", R"({"items":[]})", {true, false}, R"(/products={"items":[]})"},
      {"/products?q=tea", "[]", {true, true}, "/products=[]"},
      {"/customers", "[]", {true, true}, "/customers=[]"},
      {"/customers/c1", "[]", {true, false}, "/customers/c1=[]"},
      {"/authors", "[]", {true, false}, "/authors=[]"},
      {"/auth/me", R"({"id":"u1"})", {}, ""},
      {"/auth/me?fresh=1", R"({"id":"u1"})", {}, ""},
      {"/auth/login", R"({"access_token":"secret"})", {}, ""},
      {"/auth/refresh?x=1", R"({"access_token":"secret"})", {}, ""},
      {"/auth", R"({"access_token":"secret"})", {}, ""},
      {"", "[]", {}, ""},
      {"?page=1", "[]", {}, ""},
  };
  for (const auto& c : cases) {
    Db db = migrated_memory_db();
    EXPECT_EQ(stored(db, c.path, json::parse(c.value)), c.expected) << c.path;
    EXPECT_EQ(snapshots_text(db), *c.snapshot ? std::string("biz-1 ") + c.snapshot : "") << c.path;
  }
}

TEST(CachedAnswer, AProductListGoesIntoTheMirrorWithProvisionalIdsKeptAsOverrides) {
  Db db = migrated_memory_db();
  // Overrides of server ids in the list are cleared; others stay.
  exec_ok(db,
          "INSERT INTO local_overrides VALUES ('biz-1', 'product', 'p1', 'delete', NULL, 't'),"
          " ('biz-1', 'product', 'p9', 'delete', NULL, 't')");
  // A record whose override cannot be kept leaves nothing behind, not even
  // its product row, and the records after it still go in.
  exec_ok(db,
          "CREATE TRIGGER refuse BEFORE INSERT ON local_overrides WHEN NEW.entity_id ="
          " 'local-prod-bad' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const json list = json::parse(R"([
      {"id":"p1","name":"Tea"},
      {"id":"local-prod-bad","name":"Half"},
      {"id":"local-prod-7","name":"Scones"},
      {"id":"local-","name":"Edge"},
      {"id":"local","name":"Short"},
      {"id":"LOCAL-x","name":"Capitals"},
      {"name":"No id"},
      "not a record"])");
  EXPECT_EQ(stored(db, "/products", list), (CachedAnswerOutcome{true, true}));
  EXPECT_EQ(products_text(db),
            "LOCAL-x@biz-1 Capitals price=0 qty=0 active=1 | local@biz-1 Short price=0 qty=0"
            " active=1 | local-@biz-1 Edge price=0 qty=0 active=1 | local-prod-7@biz-1 Scones"
            " price=0 qty=0 active=1 | p1@biz-1 Tea price=0 qty=0 active=1");
  EXPECT_EQ(overrides_text(db),
            R"(biz-1:product/local- upsert {"id":"local-","name":"Edge"} | )"
            R"(biz-1:product/local-prod-7 upsert {"id":"local-prod-7","name":"Scones"} | )"
            "biz-1:product/p9 delete ~");
}

TEST(CachedAnswer, ACustomerListGoesIntoTheMirrorAndAFailingElementIsSkipped) {
  Db db = migrated_memory_db();
  // The store refuses one element; the ones after it still go in.
  exec_ok(db,
          "CREATE TRIGGER refuse BEFORE INSERT ON customers WHEN NEW.name = 'Bad'"
          " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const json list = json::parse(R"([
      {"id":"c1","name":"Ann"},
      {"id":"c2","name":"Bad"},
      {"id":"local-cust-3","name":"Cy"},
      {"id":"c4","name":"Gone","is_active":false}])");
  EXPECT_EQ(stored(db, "/customers", list), (CachedAnswerOutcome{true, true}));
  EXPECT_EQ(customers_text(db), "c1@biz-1 Ann | local-cust-3@biz-1 Cy");
  EXPECT_EQ(overrides_text(db),
            R"(biz-1:customer/local-cust-3 upsert {"id":"local-cust-3","name":"Cy"})");
}

TEST(CachedAnswer, AFailedSnapshotWriteAppliesNoList) {
  Db db = migrated_memory_db();
  exec_ok(db, "DROP TABLE api_snapshots");
  auto outcome =
      store_cached_answer(db, "biz-1", "/products", json::parse(R"([{"id":"p1"}])"), kAt);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(db_error_text(outcome.error()), "local database: no such table: api_snapshots");
  EXPECT_EQ(products_text(db), "");
}

// A list whose transaction cannot begin, or whose commit fails (a deferred
// constraint that only COMMIT checks), is not in the mirror: the store's
// failure is answered instead of an applied list.
TEST(CachedAnswer, AListWhoseTransactionFailsToBeginOrCommitIsAnsweredAsAFailure) {
  struct Case {
    const char* what;
    const char* inject;  // "" to refuse the begin instead
    const char* text;
  };
  const Case cases[] = {
      {"begin", "", "local database: not authorized"},
      {"commit",
       "PRAGMA foreign_keys = ON; CREATE TABLE parent (id TEXT PRIMARY KEY);"
       " CREATE TABLE child (id TEXT REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"
       " CREATE TRIGGER fail AFTER INSERT ON products BEGIN INSERT INTO child VALUES ('x'); END",
       "local database: FOREIGN KEY constraint failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Db db = migrated_memory_db();
    std::optional<test::RefusedBegin> refused;
    if (*c.inject == '\0') {
      refused.emplace(db);
    } else {
      exec_ok(db, c.inject);
    }
    auto outcome = store_cached_answer(db, "biz-1", "/products",
                                       json::parse(R"([{"id":"p1","name":"Tea"}])"), kAt);
    refused.reset();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(db_error_text(outcome.error()), c.text);
    EXPECT_EQ(products_text(db), "");
  }
}

// Refuses the savepoint statements of one kind ("BEGIN", "ROLLBACK"),
// counted from 1, from `from` to `to` (0: to the last), as a store that can
// no longer open or undo them.
struct RefuseSavepoints {
  const char* kind;
  int from;
  int to;
  int seen = 0;

  static int check(void* context, int action, const char* what, const char*, const char*,
                   const char*) {
    auto* self = static_cast<RefuseSavepoints*>(context);
    if (action != SQLITE_SAVEPOINT || what == nullptr || std::string(what) != self->kind) {
      return SQLITE_OK;
    }
    ++self->seen;
    const bool refused = self->seen >= self->from && (self->to == 0 || self->seen <= self->to);
    return refused ? SQLITE_DENY : SQLITE_OK;
  }
};

// A record passed over because its savepoint would not begin is not counted
// as applied, and a list of which nothing was applied is not an applied list;
// either leaves one warning line. An undo that fails fails the list, so no
// half-written record (the provisional product without its override) is
// committed.
TEST(CachedAnswer, RecordsPassedOverAreLoggedAndOnlyWhatWasAppliedCounts) {
  struct Case {
    const char* what;
    RefuseSavepoints refuse;
    const char* trigger;  // "" for none
    bool ok;
    CachedAnswerOutcome outcome;
    const char* products;
    std::vector<std::string> log;
  };
  const std::string denied = "local database: not authorized";
  const Case cases[] = {
      {"the second savepoint",
       {"BEGIN", 2, 2},
       "",
       true,
       {true, true},
       "p1@biz-1 Tea price=0 qty=0 active=1 | p3@biz-1 Jam price=0 qty=0 active=1",
       {"warning qzt_desktop_lib: local cache: 1 of 3 records of /products not applied: " +
        denied}},
      {"every savepoint",
       {"BEGIN", 1, 0},
       "",
       true,
       {true, false},
       "",
       {"warning qzt_desktop_lib: local cache: 3 of 3 records of /products not applied: " +
        denied}},
      {"a failing record, undone",
       {"none", 1, 0},
       "CREATE TRIGGER refuse BEFORE INSERT ON local_overrides"
       " BEGIN SELECT RAISE(ABORT, 'refused'); END",
       true,
       {true, true},
       "p1@biz-1 Tea price=0 qty=0 active=1 | p3@biz-1 Jam price=0 qty=0 active=1",
       {"warning qzt_desktop_lib: local cache: 1 of 3 records of /products not applied:"
        " local database: refused"}},
      {"an undo that fails",
       {"ROLLBACK", 1, 0},
       "CREATE TRIGGER refuse BEFORE INSERT ON local_overrides"
       " BEGIN SELECT RAISE(ABORT, 'refused'); END",
       false,
       {},
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Db db = migrated_memory_db();
    if (*c.trigger) exec_ok(db, c.trigger);
    RefuseSavepoints refuse = c.refuse;
    sqlite3_set_authorizer(db.handle(), &RefuseSavepoints::check, &refuse);
    test::LogCapture log;
    auto outcome = store_cached_answer(
        db, "biz-1", "/products",
        json::parse(R"([{"id":"p1","name":"Tea"},{"id":"local-p2","name":"Oil"},)"
                    R"({"id":"p3","name":"Jam"}])"),
        kAt);
    sqlite3_set_authorizer(db.handle(), nullptr, nullptr);
    EXPECT_EQ(outcome.has_value(), c.ok) << (outcome ? "" : outcome.error().message);
    if (outcome && c.ok) {
      EXPECT_EQ(*outcome, c.outcome);
    } else if (!outcome) {
      EXPECT_EQ(db_error_text(outcome.error()), denied);
    }
    EXPECT_EQ(products_text(db), c.products);
    EXPECT_EQ(log.lines(), c.log);
  }
}

TEST(ListSnapshots, ListsTheBusinesssSnapshotsByPathWithDamagedTextAsNull) {
  Db db = migrated_memory_db();
  auto empty = list_snapshots(db, "biz-1");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  exec_ok(db,
          "INSERT INTO api_snapshots VALUES"
          " ('biz-1', '/products', '[1]', 't'),"
          " ('biz-1', 'mutation:POST:/invoices', '{\"n\":1}', 't'),"
          " ('biz-1', '/Customers', '{broken', 't'),"
          " ('biz-1', '/money', ' \"x\" ', 't'),"
          " ('biz-2', '/products', '[2]', 't')");
  auto listed = list_snapshots(db, "biz-1");
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  const std::vector<ApiSnapshot> expected = {
      {"/Customers", nullptr},
      {"/money", "x"},
      {"/products", json::array({1})},
      {"mutation:POST:/invoices", json{{"n", 1}}},
  };
  EXPECT_EQ(*listed, expected);

  // A value of another storage class fails the whole list.
  exec_ok(db, "INSERT INTO api_snapshots VALUES ('biz-1', '/n', x'5b5d', 't')");
  auto failed = list_snapshots(db, "biz-1");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, DbError::Kind::Sqlite);
}

}  // namespace
}  // namespace qzt
