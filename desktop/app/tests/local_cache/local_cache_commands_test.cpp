// The four local-cache commands through the dispatcher: guards, answers,
// wakes and the event, and the life of an offline edit across pulls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/pull.h"
#include "support/command_steps.h"
#include "support/db_helpers.h"
#include "support/owned_rows.h"
#include "support/schema_store.h"

namespace qzt {
namespace {

using nlohmann::json;
using test::scalar;
using test::text_of;
using Steps = std::vector<std::string>;

// Sends JSON arguments to a command, compares the answer, then reads steps() for the wakes and
// events it caused and the tables for what it stored. db_ is the store of the session set in
// SetUp, so a test can seed rows, look behind a command, or drop a table to make the store fail.
// steps() gives what was recorded since its last call, which is why some tests call it and drop
// the result before the part they measure. "event session after sync 0, backup 1" is an event sent
// after one backup wake; "then sync 0, backup 1" is the same wake with no event.
class LocalCacheCommands : public testing::CommandStepsFixture {
 protected:
  // The session has to be set first, because db_ is taken from the current session. It keeps
  // pointing at this store even when a test later replaces the session.
  void SetUp() override {
    set_session(state(), testing::schema_session());
    db_ = current_session(state())->db;
  }

  // The dispatcher expects named arguments, so the mutation goes in under the key "event". It may
  // be an object or an array of positional values, and both forms are used below.
  platform::HeadlessShell::Answer mutation(const json& event) {
    return call("local_apply_mutation", json{{"event", event}}.dump());
  }
  platform::HeadlessShell::Answer snapshot(const std::string& path, const json& data) {
    return call("local_cache_snapshot", json{{"path", path}, {"data", data}}.dump());
  }
  // Without an entity the key is still sent, as an explicit JSON null, so these calls test a remap
  // with no server record and not one with a missing argument.
  platform::HeadlessShell::Answer remap(const std::string& old_id, const std::string& new_id,
                                        const json& entity = nullptr) {
    return call("local_remap_id",
                json{{"oldId", old_id}, {"newId", new_id}, {"entity", entity}}.dump());
  }

  // Calls apply_pull directly rather than through the dispatcher, to stand for a server list
  // arriving between commands. A failed ASSERT here leaves this helper but not the test that
  // called it.
  void pull(const char* products_json) {
    const PulledCatalog catalog = pulled_from_records(json::parse(products_json));
    auto applied = apply_pull(*db_.lock(), "biz-1", catalog, "2026-03-02T00:00:00.000Z");
    ASSERT_TRUE(applied.has_value()) << applied.error().message;
  }

  // Gives one "id price active" entry per product, such as "p1 900 1". The inner ORDER BY fixes
  // the order of the joined text, and coalesce turns the NULL that group_concat gives for an empty
  // table into "".
  std::string products() {
    return text_of(*db_.lock(),
                   "SELECT coalesce(group_concat(id || ' ' || price_minor || ' ' || is_active,"
                   " ', '), '') FROM (SELECT * FROM products ORDER BY id)");
  }
  // The argument is pasted after FROM, so a caller may add a condition, as in "meta WHERE key LIKE
  // 'id_map:%'". It must be literal test text.
  int64_t count(const std::string& table) {
    return scalar(*db_.lock(), "SELECT count(*) FROM " + table);
  }

  SharedDb db_;
};

// A missing session is no error for these commands: they answer null and write nothing. The outbox
// commands, by contrast, answer such a call with an error text.
TEST_F(LocalCacheCommands, WithoutASessionOrABusinessEachAnswersNullAndChangesNothing) {
  struct Case {
    const char* command;
    const char* args;
    Steps steps;
  };
  const Case cases[] = {
      {"local_apply_mutation",
       R"({"event":{"method":"POST","path":"/products","result":{"id":"p1"},"isOffline":true}})",
       {}},
      {"local_cache_snapshot", R"({"path":"/products","data":[{"id":"p1"}]})", {}},
      {"local_queue_drained", "{}", {}},
      // The remap's event is the handler's: it follows the null answer too.
      {"local_remap_id",
       R"({"oldId":"local-prod-1","newId":"p1"})",
       {"event session after sync 0, backup 0"}},
  };
  for (const auto& c : cases) {
    for (bool with_user : {false, true}) {
      // The first round has no session at all; the second has a signed-in user whose business is
      // nullopt. Both must give the same answer and the same steps.
      set_session(state(), with_user ? std::optional(testing::schema_session(
                                           "http://127.0.0.1:1/v1", "t", std::nullopt))
                                     : std::nullopt);
      auto answer = call(c.command, c.args);
      EXPECT_TRUE(answer.ok) << c.command << ": " << answer.text;
      EXPECT_EQ(answer.text, "null") << c.command;
      EXPECT_EQ(steps(), c.steps) << c.command << (with_user ? " without a business" : "");
    }
  }
  // db_ still holds the store from SetUp, so these counts show that no call reached it after its
  // session was replaced.
  for (const char* table : {"products", "local_overrides", "api_snapshots", "meta"}) {
    EXPECT_EQ(count(table), 0) << table;
  }
}

// Products and customers are catalog routes and send the event; invoices and login wake the backup
// without it. Sync stays at 0 throughout, as a mutation reports a write and does not ask for one
// to be sent.
TEST_F(LocalCacheCommands, AMutationWakesTheBackupAndSendsTheEventOnlyForTheCatalog) {
  struct Case {
    json event;
    Steps steps;
  };
  // The first case has a lower-case method and no price, and the third gives the event as an array
  // of method and path. The cases share one store, so the DELETE acts on the p1 that the first
  // case created.
  const Case cases[] = {
      {{{"method", "post"}, {"path", "/products"}, {"result", {{"id", "p1"}}}},
       {"event session after sync 0, backup 1"}},
      // A record without an id changes nothing and is still a catalog route.
      {{{"method", "POST"}, {"path", "/customers"}, {"result", nullptr}},
       {"event session after sync 0, backup 1"}},
      {json::array({"DELETE", "/products/p1"}), {"event session after sync 0, backup 1"}},
      {{{"method", "POST"}, {"path", "/invoices"}, {"result", {{"n", 1}}}},
       {"then sync 0, backup 1"}},
      {{{"method", "POST"}, {"path", "/invoices"}}, {"then sync 0, backup 1"}},
      {{{"method", "POST"}, {"path", "/auth/login"}, {"result", {{"access_token", "t"}}}},
       {"then sync 0, backup 1"}},
  };
  for (const auto& c : cases) {
    auto answer = mutation(c.event);
    ASSERT_TRUE(answer.ok) << c.event << ": " << answer.text;
    EXPECT_EQ(answer.text, "null");
    EXPECT_EQ(steps(), c.steps) << c.event;
  }
  // The product created without a price got 0, and the DELETE cleared is_active but kept the row,
  // hence "p1 0 0".
  EXPECT_EQ(products(), "p1 0 0");
  // Of the routes outside the catalog just the invoice left a snapshot, keyed by method and path.
  // The login answer, which carries a token, must not appear here.
  EXPECT_EQ(text_of(*db_.lock(), "SELECT group_concat(path, ' ') FROM api_snapshots"),
            "mutation:POST:/invoices");
}

TEST_F(LocalCacheCommands, AMutationThatCannotBeDecodedOrStoredIsAnsweredWithItsText) {
  auto undecoded = call("local_apply_mutation", R"({"event":{"method":"POST"}})");
  EXPECT_FALSE(undecoded.ok);
  EXPECT_EQ(undecoded.text,
            "invalid argument `event` of command `local_apply_mutation`: missing field `path`");
  // Two positional values were enough in the test above; six are refused, and the text names the
  // struct that was expected.
  auto too_long = call("local_apply_mutation", R"({"event":["POST","/p",null,null,false,1]})");
  EXPECT_FALSE(too_long.ok);
  EXPECT_NE(too_long.text.find("expected struct WebMutationIn"), std::string::npos)
      << too_long.text;
  EXPECT_EQ(steps(), Steps{});

  // With its table gone the offline delete can't record its override. The store's text must come
  // back, with neither a wake nor an event.
  ASSERT_TRUE(db_.lock()->exec("DROP TABLE local_overrides").has_value());
  auto failed = mutation({{"method", "DELETE"}, {"path", "/products/p1"}, {"isOffline", true}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, "local database: no such table: local_overrides");
  EXPECT_EQ(steps(), Steps{});
}

// The event depends on the shape of the data as well as the path: a bare array for /products sends
// it, an object with "items" for the same path does not. Paths under /auth and the empty path are
// answered null but cause no step.
TEST_F(LocalCacheCommands, ASnapshotWakesTheBackupOnlyWhenStoredAndSendsTheEventForALists) {
  struct Case {
    const char* path;
    json data;
    Steps steps;
  };
  const Case cases[] = {
      {"/products?page=1", json::array(), {"event session after sync 0, backup 1"}},
      {"/customers",
       json::array({{{"id", "c1"}, {"name", "Ann"}}}),
       {"event session after sync 0, backup 1"}},
      {"/products", {{"items", json::array()}}, {"then sync 0, backup 1"}},
      {"/money", nullptr, {"then sync 0, backup 1"}},
      {"/auth/me?x=1", {{"id", "u1"}}, {}},
      {"/auth/login", {{"access_token", "secret"}}, {}},
      {"", json::array(), {}},
  };
  for (const auto& c : cases) {
    auto answer = snapshot(c.path, c.data);
    ASSERT_TRUE(answer.ok) << c.path << ": " << answer.text;
    EXPECT_EQ(answer.text, "null");
    EXPECT_EQ(steps(), c.steps) << c.path;
  }
  // No row carries the "?page=1" query, and /products holds the later object answer. A null body
  // is kept as JSON null. The /auth answers are absent, so neither the user record nor the token
  // is stored.
  EXPECT_EQ(text_of(*db_.lock(),
                    "SELECT group_concat(path || '=' || data_json, ' ') FROM"
                    " (SELECT * FROM api_snapshots ORDER BY path)"),
            R"(/customers=[{"id":"c1","name":"Ann"}] /money=null /products={"items":[]})");

  // Leaving "data" out is an error, although an explicit null was accepted above.
  auto missing = call("local_cache_snapshot", R"({"path":"/products"})");
  EXPECT_FALSE(missing.ok);
  ASSERT_TRUE(db_.lock()->exec("DROP TABLE api_snapshots").has_value());
  // The list must not reach the products table when its snapshot can't be stored, so products() is
  // still empty at the end.
  auto failed = snapshot("/products", json::array({{{"id", "p1"}}}));
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, "local database: no such table: api_snapshots");
  EXPECT_EQ(steps(), Steps{});
  EXPECT_EQ(products(), "");
}

// A list whose commit fails is not in the mirror, so the command fails with
// the store's text and sends no event that would show it as applied.
TEST_F(LocalCacheCommands, AListWhoseCommitFailsIsTheCommandsFailure) {
  // The trigger adds a child row with no parent each time a product is inserted. Because the
  // foreign key is deferred, the insert itself succeeds and the violation shows at COMMIT. An
  // immediate key would fail on the insert and leave the commit path untested.
  ASSERT_TRUE(db_.lock()
                  ->exec("PRAGMA foreign_keys = ON; CREATE TABLE parent (id TEXT PRIMARY KEY);"
                         " CREATE TABLE child (id TEXT REFERENCES parent(id)"
                         " DEFERRABLE INITIALLY DEFERRED); CREATE TRIGGER fail AFTER INSERT ON"
                         " products BEGIN INSERT INTO child VALUES ('x'); END")
                  .has_value());
  auto failed = snapshot("/products", json::array({{{"id", "p1"}, {"price_minor", 5}}}));
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, "local database: FOREIGN KEY constraint failed");
  EXPECT_EQ(steps(), Steps{});
  EXPECT_EQ(products(), "");
}

// Follows two offline writes: an edit of p1 from 1000 to 900, and a product created under a local
// id. The pulls in between carry the server's view, which knows neither.
TEST_F(LocalCacheCommands, AnOfflineEditLivesOverPullsUntilTheDrainAndALocalIdUntilItsRemap) {
  pull(R"([{"id":"p1","price_minor":1000}])");
  ASSERT_TRUE(mutation({{"method", "PATCH"},
                        {"path", "/products/p1"},
                        {"result", {{"id", "p1"}, {"price_minor", 900}}},
                        {"isOffline", true}})
                  .ok);
  ASSERT_TRUE(mutation({{"method", "POST"},
                        {"path", "/products"},
                        {"result", {{"id", "local-prod-1"}, {"price_minor", 50}}},
                        {"isOffline", true}})
                  .ok);
  // The server still says 1000 and does not list the local product, yet both offline writes must
  // survive the pull. Without the stored overrides p1 would go back to 1000 here.
  pull(R"([{"id":"p1","price_minor":1000}])");
  EXPECT_EQ(products(), "local-prod-1 50 1, p1 900 1");
  steps();

  // The drain ends the override of p1, so the next pull brings 1000 back. The local product stays
  // at 50, since the server's list has no row for it until its id is remapped.
  auto drained = call("local_queue_drained");
  ASSERT_TRUE(drained.ok) << drained.text;
  EXPECT_EQ(drained.text, "null");
  EXPECT_EQ(steps(), Steps{"then sync 1, backup 1"});
  pull(R"([{"id":"p1","price_minor":1000}])");
  EXPECT_EQ(products(), "local-prod-1 50 1, p1 1000 1");

  // The server created it: the remap ends its replay.
  auto remapped = remap("local-prod-1", "p2", {{"id", "p2"}, {"price_minor", 60}});
  ASSERT_TRUE(remapped.ok) << remapped.text;
  EXPECT_EQ(remapped.text, "null");
  EXPECT_EQ(steps(), Steps{"event session after sync 1, backup 1"});
  // The mapping is kept in meta under the old id, so the old id can still be resolved to p2 after
  // the remap.
  EXPECT_EQ(text_of(*db_.lock(), "SELECT value FROM meta WHERE key = 'id_map:local-prod-1'"), "p2");
  pull(R"([{"id":"p1","price_minor":1000},{"id":"p2","price_minor":60}])");
  EXPECT_EQ(products(), "p1 1000 1, p2 60 1");
  EXPECT_EQ(count("local_overrides"), 0);
}

// A sale made before the remap holds the local id inside stored JSON. The remap has to rewrite it
// in both the queued request and the sale, or the server would be sent an id it does not know.
TEST_F(LocalCacheCommands, ATillSaleOfAProductMadeOfflineFollowsItsRemap) {
  ASSERT_TRUE(db_.lock()
                  ->exec("INSERT INTO money_locations (id, business_id, type, label, currency,"
                         " sort_order) VALUES ('CASH', 'biz-1', 'cash', 'Cash', 'UGX', 0)")
                  .has_value());
  const json made_offline = {{"id", "local-prod-1"}, {"name", "Scones"},    {"price_minor", 500},
                             {"currency", "UGX"},    {"track_stock", true}, {"available_qty", 5}};
  ASSERT_TRUE(mutation({{"method", "POST"},
                        {"path", "/products"},
                        {"result", made_offline},
                        {"isOffline", true}})
                  .ok);
  // Two at 500 come to 1000, which is tendered exactly, and take the stock from 5 to 3.
  auto sold = call("charge", R"({"request":{"lines":[{"product_id":"local-prod-1","qty":2}],)"
                             R"("money_location_id":"CASH","tendered_minor":1000}})");
  ASSERT_TRUE(sold.ok) << sold.text;
  steps();

  // The server's record does not know the queued sale: the mirror takes it off.
  json server = made_offline;
  // The server's record still says 5 available. The queued sale of 2 is taken off again, so the
  // mirror must show 3; storing the record as it came would give back stock already sold.
  server["id"] = "p-100";
  ASSERT_TRUE(remap("local-prod-1", "p-100", server).ok);
  Db& db = *db_.lock();
  EXPECT_EQ(text_of(db, "SELECT id || ' ' || available_qty FROM products"), "p-100 3");
  EXPECT_EQ(scalar(db,
                   "SELECT count(*) FROM outbox WHERE payload_json LIKE"
                   " '%\"product_id\":\"p-100\"%' AND payload_json NOT LIKE '%local-prod-1%'"),
            1);
  EXPECT_EQ(scalar(db,
                   "SELECT count(*) FROM sales WHERE lines_json LIKE"
                   " '%\"product_id\":\"p-100\"%' AND lines_json NOT LIKE '%local-prod-1%'"),
            1);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM local_overrides"), 0);
}

// The server id becomes part of queued request paths: one that is not one
// path segment would send the user's token to another resource, and the
// store's backups would no longer import. It is refused and nothing changes.
TEST_F(LocalCacheCommands, ARemapToAServerIdThatIsNoPathSegmentIsRefusedAndChangesNothing) {
  // The queued path holds the local id, so a remap that was let through would visibly change it.
  test::queue_row(*db_.lock(), {.client_ref = "dsk-1",
                                .business_id = "biz-1",
                                .kind = "stock_move",
                                .path = "/products/local-prod-1/stock-receipts",
                                .created_at = "then"});
  const auto outbox = [&] { return text_of(*db_.lock(), "SELECT path FROM outbox"); };
  // Besides plain separators and dot segments, the list has an escaped slash and an escaped dot, a
  // malformed escape, raw bytes outside ASCII and a line break. The accented name is refused raw
  // here but accepted below once percent-encoded.
  for (const char* id : {"other/resource", ".", "..", "a b", "a?b", "a#b", "%2F", "%2e", "a%zz",
                         "caf\xc3\xa9", "p\n1"}) {
    SCOPED_TRACE(id);
    auto refused = remap("local-prod-1", id);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "That server id can't be used in a request path.");
    EXPECT_EQ(steps(), Steps{});
    // An empty meta table shows that neither a mapping nor last_local_write_at was written.
    EXPECT_EQ(count("meta"), 0);
    EXPECT_EQ(outbox(), "/products/local-prod-1/stock-receipts");
  }
  // Unreserved characters and escapes are one segment; "." and ".." only
  // count as whole segments.
  for (auto [from, to] : {std::pair{"local-prod-1", "a..b"},
                          {"local-prod-2", "A_b.c~9"},
                          {"local-prod-3", "caf%C3%A9"}}) {
    SCOPED_TRACE(to);
    auto answer = remap(from, to);
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(steps(), Steps{"event session after sync 1, backup 1"});
  }
  // The queued row names local-prod-1, so the first remap alone changes it; the two later ones
  // must leave it as it is.
  EXPECT_EQ(outbox(), "/products/a..b/stock-receipts");
  EXPECT_EQ(count("meta"), 4);  // three id_map: entries and last_local_write_at
}

// SQLite refuses a LIKE pattern over 50,000 bytes, and the remap looks the
// old id up as "%" + id + "%", once as it is and once as JSON escapes it:
// an id past that is refused with its own text before any statement.
TEST_F(LocalCacheCommands, AnOldIdTooLongToLookUpIsRefusedAndChangesNothing) {
  // SQLite checks a pattern's length only when it has a row to match.
  test::queue_row(*db_.lock(),
                  {.client_ref = "dsk-1", .business_id = "biz-1", .created_at = "then"});
  const std::string prefix = "local-prod-";
  // The two "%" signs count towards the limit: an id of 49,998 bytes makes a pattern of exactly
  // 50,000 and passes, and 49,999 makes 50,001 and is refused. With 25,000 quotes the plain
  // pattern is 25,008 bytes, but the JSON one is 6 + 50,000 + 2 = 50,008, so the escaped length
  // must be checked too.
  struct Case {
    const char* what;
    std::string old_id;
    bool refused;
  } cases[] = {
      {"a pattern of 50,000 bytes", prefix + std::string(50'000 - 2 - prefix.size(), 'x'), false},
      {"one byte more", prefix + std::string(50'000 - 1 - prefix.size(), 'x'), true},
      {"a megabyte", prefix + std::string(1 << 20, 'x'), true},
      // 25,006 bytes, but each quote is two bytes in the JSON text.
      {"quotes that JSON doubles", "local-" + std::string(25'000, '"'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    steps();
    // Compared before and after, because the accepted case leaves its mapping in the store for the
    // cases that follow.
    const int64_t mapped_before = count("meta WHERE key LIKE 'id_map:%'");
    auto answer = remap(c.old_id, "p2");
    const int64_t mapped = count("meta WHERE key LIKE 'id_map:%'") - mapped_before;
    if (c.refused) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.text, "That offline id is too long to be replaced.");
      EXPECT_EQ(steps(), Steps{});
      EXPECT_EQ(mapped, 0);
    } else {
      EXPECT_TRUE(answer.ok) << answer.text;
      EXPECT_EQ(steps(), Steps{"event session after sync 1, backup 1"});
      EXPECT_EQ(mapped, 1);
    }
  }
}

// An empty old id, an empty new id and two equal ids are accepted as nothing to do. They still
// wake sync and backup and send the event, but write nothing to meta.
TEST_F(LocalCacheCommands, ARemapThatDoesNothingStillWakesBothAndAFailedOneNothing) {
  for (auto [old_id, new_id] : {std::pair{"", "p2"}, {"local-prod-1", ""}, {"p2", "p2"}}) {
    auto answer = remap(old_id, new_id);
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(steps(), Steps{"event session after sync 1, backup 1"});
  }
  EXPECT_EQ(count("meta"), 0);

  // The trigger makes the remap's own write to meta fail, so the error comes from inside the store
  // and not from a check of the arguments.
  ASSERT_TRUE(db_.lock()
                  ->exec("CREATE TRIGGER refuse BEFORE INSERT ON meta BEGIN"
                         " SELECT RAISE(ABORT, 'meta refused'); END")
                  .has_value());
  auto failed = remap("local-prod-1", "p2");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, "local database: meta refused");
  EXPECT_EQ(steps(), Steps{});

  // The drain clears overrides, so without their table it must fail, and it must not wake sync as
  // a successful drain does.
  ASSERT_TRUE(db_.lock()->exec("DROP TABLE local_overrides").has_value());
  auto drained = call("local_queue_drained");
  EXPECT_FALSE(drained.ok);
  EXPECT_EQ(drained.text, "local database: no such table: local_overrides");
  EXPECT_EQ(steps(), Steps{});
}

}  // namespace
}  // namespace qzt
