// The session status and the web session: every field signed in and out,
// each store read failing on its own, and the commands and the event.
#include <gtest/gtest.h>

#include "app/session/credentials.h"
#include "app/session/session_status.h"
#include "build_config.h"
#include "db/meta.h"
#include "support/owned_rows.h"
#include "support/session_fixture.h"

namespace qzt {
namespace {

using testing::migrated_memory_store;
using testing::write_file;

// Only the id varies between tests. The other values are spelled out again in the JSON expected by
// SignedInFillsEveryFieldFromTheSessionAndTheStore, so a change to one here must be made there
// too.
ActiveBusiness business(std::string id) {
  return ActiveBusiness{std::move(id), "Corner Shop",    "retail", "UG",
                        "UGX",         "Africa/Kampala", "owner",  {"till"}};
}

// The tests put a session straight into state() and compare what session_status and web_session
// make of it. The expected texts are exact, so adding, renaming or reordering a field breaks them.
// Each sign_in replaces the session and brings a fresh store, which lets a test sign in repeatedly
// within a loop.
class Status : public testing::SessionFixture {
 protected:
  // Signs in (in memory) with a migrated store and answers it.
  SharedDb sign_in(std::optional<ActiveBusiness> active = business("biz-1"),
                   std::optional<std::string> token = std::string("tok-1")) {
    SharedDb db = migrated_memory_store();
    // The session and the caller share one store: rows a test writes through the returned handle
    // are the rows session_status later reads.
    set_session(state(),
                CurrentSession("https://a.example/v1", User{"u-1", "a@example.com", {}, {}}, token,
                               std::move(active), db));
    return db;
  }

  // The store lock lasts until this helper returns, so session_status can be called right after
  // it. A failed ASSERT here leaves only the helper: the test is marked as failed but keeps
  // running.
  static void exec(const SharedDb& db, const std::string& sql) {
    auto store = db.lock();
    auto ran = store->exec(sql.c_str());
    ASSERT_TRUE(ran.has_value()) << ran.error().message << " in " << sql;
  }

  static void outbox(const SharedDb& db, const std::string& ref, const std::string& business_id,
                     const std::string& status, const std::string& created_at) {
    // The lock is a temporary that is held until the row is written and released at the end of
    // this statement.
    test::queue_row(*db.lock(), {.client_ref = ref,
                                 .business_id = business_id,
                                 .status = status,
                                 .created_at = created_at});
  }

  // The server and the data directory are pasted in without JSON escaping, so the text only
  // matches while neither holds a quote, a backslash or another character that the writer would
  // escape.
  std::string signed_out_json(const std::string& server) {
    return R"({"signed_in":false,"server_url":")" + server +
           R"(","user":null,"business":null,"auth_expired":false,"catalog_ready":false,)"
           R"("last_sync_at":null,"last_sync_error":null,)"
           R"("queue":{"queued":0,"failed":0,"oldest_queued_at":null},"data_dir":")" +
           data_dir().string() + R"(","data_dir_warning":null})";
  }
};

TEST_F(Status, SignedOutReportsTheAddressOfConfigElseTheBuiltInOne) {
  EXPECT_EQ(json::write(session_status(state())), signed_out_json(build::kDefaultApiBase));
  // The address comes back exactly as configured, trailing slash included. A null user_id doesn't
  // stop it from being used.
  write_file(config_path(), R"({"server_url":"https://b.example/v1/","user_id":null})");
  EXPECT_EQ(json::write(session_status(state())), signed_out_json("https://b.example/v1/"));
  // A config that can't be parsed counts like a missing one: the status is still answered, with
  // the built-in address.
  write_file(config_path(), "{broken");
  EXPECT_EQ(session_status(state()).server_url, build::kDefaultApiBase);
}

// The config names b.example and the session a.example, so the expected text also shows which of
// the two is reported.
TEST_F(Status, SignedInFillsEveryFieldFromTheSessionAndTheStore) {
  write_file(config_path(), R"({"server_url":"https://b.example/v1","user_id":"u-1"})");
  SharedDb db = sign_in();
  exec(db,
       "INSERT INTO meta VALUES ('catalog_business_id', 'biz-1'),"
       " ('last_sync_at', '2026-03-01T08:00:00.000000Z'), ('last_sync_error', 'offline')");
  // Three rows, one counted as queued and one as failed. The oldest queued time is 07:00: r2 from
  // 06:00 is older but failed, and r3 from 05:00 is older but belongs to the empty business id,
  // not to biz-1.
  outbox(db, "r1", "biz-1", "queued", "2026-03-01T07:00:00.000000Z");
  outbox(db, "r2", "biz-1", "failed", "2026-03-01T06:00:00.000000Z");
  outbox(db, "r3", "", "queued", "2026-03-01T05:00:00.000000Z");
  SessionStatus status = session_status(state());
  EXPECT_EQ(
      json::write(status),
      R"({"signed_in":true,"server_url":"https://a.example/v1",)"
      R"("user":{"id":"u-1","email":"a@example.com","phone_number":null,"display_name":null},)"
      R"("business":{"id":"biz-1","name":"Corner Shop","business_type":"retail",)"
      R"("country_code":"UG","base_currency":"UGX","timezone":"Africa/Kampala",)"
      R"("membership_role":"owner","modules":["till"]},"auth_expired":false,)"
      R"("catalog_ready":true,"last_sync_at":"2026-03-01T08:00:00.000000Z",)"
      R"("last_sync_error":"offline",)"
      R"("queue":{"queued":1,"failed":1,"oldest_queued_at":"2026-03-01T07:00:00.000000Z"},)"
      R"("data_dir":")" +
          data_dir().string() + R"(","data_dir_warning":null})");
  // The server of the session wins over config.json's.
  EXPECT_EQ(api_base_url(state()), "https://a.example/v1");
}

// Ready needs an active business with a non-empty id and a stored catalog id equal to it byte for
// byte. Two empty ids are equal too, yet the last case expects false.
TEST_F(Status, CatalogReadyOnlyForTheActiveBusinessesOwnCatalog) {
  struct Case {
    const char* what;
    std::optional<ActiveBusiness> active;
    const char* catalog_sql;  // the value of catalog_business_id, or nullptr for none
    bool ready;
  } cases[] = {
      {"same id", business("biz-1"), "'biz-1'", true},
      {"another business's catalog", business("biz-1"), "'biz-2'", false},
      {"differs in case", business("biz-1"), "'BIZ-1'", false},
      {"no value", business("biz-1"), nullptr, false},
      {"NULL value", business("biz-1"), "NULL", false},
      {"no business, a catalog", std::nullopt, "'biz-1'", false},
      {"empty business id, empty catalog id", business(""), "''", false},
  };
  for (const auto& c : cases) {
    // A new store for each case keeps the catalog_business_id row of one case from reaching the
    // next.
    SharedDb db = sign_in(c.active);
    // A nullptr leaves the row out altogether, while the text "NULL" inserts a row whose value is
    // NULL. Both must read as not ready.
    if (c.catalog_sql) {
      exec(db,
           std::string("INSERT INTO meta VALUES ('catalog_business_id', ") + c.catalog_sql + ")");
    }
    EXPECT_EQ(session_status(state()).catalog_ready, c.ready) << c.what;
  }
}

// Having no business doesn't mean counting everything: r2 from 04:00 is older but belongs to
// biz-1, so the result is one queued row with 05:00 as its oldest time.
TEST_F(Status, WithoutABusinessTheEmptyBusinessIdsRowsAreCounted) {
  SharedDb db = sign_in(std::nullopt);
  outbox(db, "r1", "", "queued", "2026-03-01T05:00:00.000000Z");
  outbox(db, "r2", "biz-1", "queued", "2026-03-01T04:00:00.000000Z");
  SessionStatus status = session_status(state());
  EXPECT_TRUE(status.signed_in);
  EXPECT_EQ(status.business, std::nullopt);
  EXPECT_EQ(status.queue, (QueueCounts{1, 0, std::string("2026-03-01T05:00:00.000000Z")}));
}

// The error row exists here but holds NULL, which must come out as no error and not as an empty
// text.
TEST_F(Status, ACleanSyncLeavesTheErrorNull) {
  SharedDb db = sign_in();
  exec(db,
       "INSERT INTO meta VALUES ('last_sync_at', '2026-03-01T08:00:00.000000Z'),"
       " ('last_sync_error', NULL)");
  SessionStatus status = session_status(state());
  EXPECT_EQ(status.last_sync_at, "2026-03-01T08:00:00.000000Z");
  EXPECT_EQ(status.last_sync_error, std::nullopt);
}

// A value of the wrong storage class makes one read fail; the others keep
// their values.
TEST_F(Status, EachStoreReadFailsOnItsOwn) {
  const QueueCounts counted{1, 0, std::string("2026-03-01T07:00:00.000000Z")};
  // The four values are SQL fragments pasted into the statements, so texts carry their own quotes
  // and x'00' is a blob. The flags tell which reads still deliver their value.
  struct Case {
    const char* what;
    const char* catalog;
    const char* sync_at;
    const char* sync_error;
    const char* created_at;
    bool ready;
    bool has_sync_at, has_sync_error, counts;
  } cases[] = {
      {"catalog read fails", "x'00'", "'t1'", "'e1'", "'2026-03-01T07:00:00.000000Z'", false, true,
       true, true},
      {"last_sync_at read fails", "'biz-1'", "x'00'", "'e1'", "'2026-03-01T07:00:00.000000Z'", true,
       false, true, true},
      {"last_sync_error read fails", "'biz-1'", "'t1'", "x'00'", "'2026-03-01T07:00:00.000000Z'",
       true, true, false, true},
      {"count fails", "'biz-1'", "'t1'", "'e1'", "x'01'", true, true, true, false},
      {"a value that is not UTF-8", "'biz-1'", "CAST(x'ff' AS TEXT)", "'e1'",
       "'2026-03-01T07:00:00.000000Z'", true, false, true, true},
  };
  for (const auto& c : cases) {
    SharedDb db = sign_in();
    exec(db, std::string("INSERT INTO meta VALUES ('catalog_business_id', ") + c.catalog +
                 "), ('last_sync_at', " + c.sync_at + "), ('last_sync_error', " + c.sync_error +
                 ")");
    outbox(db, "r1", "biz-1", "queued", "2026-03-01T07:00:00.000000Z");
    // The case's created_at as SQL: for the failing count a blob, which no
    // writer stores.
    exec(db, std::string("UPDATE outbox SET created_at = ") + c.created_at);
    SessionStatus status = session_status(state());
    EXPECT_TRUE(status.signed_in) << c.what;
    EXPECT_EQ(status.catalog_ready, c.ready) << c.what;
    EXPECT_EQ(status.last_sync_at, c.has_sync_at ? std::optional<std::string>("t1") : std::nullopt)
        << c.what;
    EXPECT_EQ(status.last_sync_error,
              c.has_sync_error ? std::optional<std::string>("e1") : std::nullopt)
        << c.what;
    // A failed count gives up the whole queue record. With the blob x'01' as created_at the row is
    // still queued, yet the expected result is the default QueueCounts and not one queued row
    // without a time.
    EXPECT_EQ(status.queue, c.counts ? counted : QueueCounts{}) << c.what;
    EXPECT_EQ(status.user->id, "u-1") << c.what;
  }
  // A store without any table: every read fails, the session is still reported.
  auto bare = Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  set_session(state(), CurrentSession("https://a.example/v1", User{"u-1", {}, {}, {}}, {},
                                      business("biz-1"), SharedDb(std::move(*bare))));
  SessionStatus status = session_status(state());
  EXPECT_TRUE(status.signed_in);
  EXPECT_FALSE(status.catalog_ready);
  EXPECT_EQ(status.queue, QueueCounts{});
}

TEST_F(Status, AnExpiredSessionStillHandsOutItsToken) {
  sign_in();
  auto copy = current_session(state());
  // Expiry only raises the flag on the current session. The token and the server stay in place, as
  // the web session checked below shows.
  ASSERT_TRUE(mark_auth_expired(state(), *copy));
  EXPECT_TRUE(session_status(state()).auth_expired);
  EXPECT_EQ(web_session(state()), (WebSession{std::string("tok-1"), "https://a.example/v1"}));
}

TEST_F(Status, WebSessionSignedOutOrWithoutAToken) {
  EXPECT_EQ(json::write(web_session(state())),
            std::string(R"({"token":null,"server_url":")") + build::kDefaultApiBase + "\"}");
  // The signed-out address follows the config at each call, so a file written after the first
  // answer already shows in the next one.
  write_file(config_path(), R"({"server_url":"http://127.0.0.1:9/v1"})");
  EXPECT_EQ(web_session(state()), (WebSession{std::nullopt, "http://127.0.0.1:9/v1"}));
  sign_in(business("biz-1"), std::nullopt);
  EXPECT_EQ(web_session(state()), (WebSession{std::nullopt, "https://a.example/v1"}));
}

TEST_F(Status, TheCommandsAnswerTheRecordsAndSendNothing) {
  auto signed_out = call("session");
  ASSERT_TRUE(signed_out.ok) << signed_out.text;
  EXPECT_EQ(signed_out.text, signed_out_json(build::kDefaultApiBase));
  sign_in();
  auto status = call("session");
  ASSERT_TRUE(status.ok) << status.text;
  // The command is held against the direct call, whose fields the tests above check one by one.
  EXPECT_EQ(status.text, json::write(session_status(state())));
  auto web = call("web_session");
  ASSERT_TRUE(web.ok) << web.text;
  EXPECT_EQ(web.text, R"({"token":"tok-1","server_url":"https://a.example/v1"})");
  // Asking for the status or the web session is a pure read: no event goes out, and neither the
  // sync nor the backup is woken.
  EXPECT_TRUE(shell_.events().empty());
  EXPECT_EQ(sync_wakes_->drain(), 0u);
  EXPECT_EQ(backup_wakes_->drain(), 0u);
}

TEST_F(Status, TheEventCarriesTheStatusOfTheMomentToEveryWindow) {
  // Emitted before the sign-in, this event must keep its signed-out payload, which shows that the
  // status is written out when the event is sent and not when it is read.
  emit_session(*app_);
  SharedDb db = sign_in();
  exec(db, "INSERT INTO meta VALUES ('last_sync_at', 't9')");
  emit_session(*app_);
  auto events = shell_.events_named("session");
  // Exactly two events, one per emit_session call: putting the session in place and writing to the
  // store add none of their own.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].target, "*");
  EXPECT_EQ(events[0].payload_json, signed_out_json(build::kDefaultApiBase));
  EXPECT_EQ(events[1].target, "*");
  // The status can be computed afterwards because nothing changes between the second emit and this
  // line.
  EXPECT_EQ(events[1].payload_json, json::write(session_status(state())));
  EXPECT_NE(events[1].payload_json.find(R"("last_sync_at":"t9")"), std::string::npos);
}

}  // namespace
}  // namespace qzt
