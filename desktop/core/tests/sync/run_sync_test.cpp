// One sync run against the fake cloud: the push loop's outcomes, the id
// remap before sending, the rows that can't be sent or wait for an id that
// will never come, the pull, the closing writes and a store failure in the
// middle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "db/meta.h"
#include "db/meta_keys.h"
#include "fake_cloud.h"
#include "local_cache/queue_drained.h"
#include "outbox/outbox.h"
#include "support/db_helpers.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/migrated_store.h"
#include "sync/outbox_rows.h"
#include "sync/run.h"
#include "sync/sync_log.h"

namespace qzt {
namespace {

using fake::FakeCloud;
using fake::Fault;
using fake::Reply;
using test::exec_ok;
using test::queue_sale;
using test::queue_write;
using test::reads_received;
using test::scalar;
using test::text_of;
using test::writes_received;

// The instant the fixture's clock stands at, so a time stamped by the run can be compared exactly.
constexpr char kAt[] = "2026-03-01T09:00:00.000Z";
// The reads of a run whose pull arrives, in order. The last one refreshes the rounding and is
// asked after the catalog has come.
const std::vector<std::string> kPull = {"/products", "/businesses/balances", "/customers",
                                        "/pos/workspace"};

// Holds one store, one fake cloud and a fixed clock. A test queues rows through store(), calls
// unlock(), then run(), and reads the outcome with row(), meta() and count(), which take the lock
// for their own query.
class RunSync : public ::testing::Test {
 protected:
  RunSync() : db_(test::migrated_memory_db()), clock_(at()), scoped_(clock_) {}

  static Clock::WallTime at() {
    return Clock::WallTime(std::chrono::milliseconds(1'772'355'600'000));  // kAt
  }

  // Makes a new client for each run. Both timeouts are shorter than the 4000 ms answer used below
  // for a server that is too slow, so that case ends in a timeout and not in a late success.
  SyncRunResult run() {
    api::Timeouts timeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(1500)};
    return run_sync(db_, api::new_api_client(cloud_.base_url(), token_, timeouts), "biz_1");
  }
  // A row's "status attempts error".
  std::string row(const std::string& client_ref) {
    // The reference is put into the SQL between single quotes, so it must not contain one. A NULL
    // error reads as "-", which keeps "queued 0 -" apart from a row with an empty error.
    return text_of(*db_.lock(),
                   "SELECT status || ' ' || attempts || ' ' || coalesce(error, '-')"
                   " FROM outbox WHERE client_ref = '" +
                       client_ref + "'");
  }
  // An entry that is missing or null gives nullopt. A failed read gives nullopt as well, but fails
  // the test first, so the two can't be confused.
  std::optional<std::string> meta(std::string_view key) {
    auto value = meta_get(*db_.lock(), key);
    EXPECT_TRUE(value.has_value());
    return value ? *value : std::nullopt;
  }
  int64_t count(const std::string& sql) { return scalar(*db_.lock(), sql); }
  // Takes the lock for this one write, so call it while store() is not holding the lock.
  void map(const std::string& local, const std::string& server) {
    ASSERT_TRUE(meta_set(*db_.lock(), meta_key::id_map(local), server).has_value());
  }
  // The store, locked until unlock() (the run must find it free).
  Db& store() {
    // The first call takes the lock and later calls reuse it, so several rows can be queued in a
    // row. Call unlock() before putting a new store in db_, or the lock kept here would still
    // belong to the old one.
    if (!locked_) locked_.emplace(db_.lock());
    return **locked_;
  }
  void unlock() { locked_.reset(); }

  SharedDb db_;
  FakeClock clock_;
  // Declared after the clock it installs, so it is taken down before that clock is destroyed.
  ScopedProcessClock scoped_;
  FakeCloud cloud_;
  // The initialiser calls into cloud_, which therefore has to be declared above it.
  std::string token_ = cloud_.issue_token();
  // Declared last so that a lock still held at the end of a test is released before db_ goes.
  std::optional<SharedDb::Lock> locked_;
};

// A run with nothing to send still pulls and still leaves its closing records: the time, a cleared
// error, the business the catalog belongs to, and one line in the sync log.
TEST_F(RunSync, AnEmptyQueueSendsNothingPullsAndRecordsTheRun) {
  SyncRunResult result = run();
  EXPECT_EQ(json::write(result.report),
            R"({"push":{"pushed":0,"failed":0,"stopped":null,"auth_expired":false},)"
            R"("pulled":true,"error":null,"at":")" +
                std::string(kAt) + R"("})");
  EXPECT_EQ(writes_received(cloud_), std::vector<std::string>{});
  EXPECT_EQ(reads_received(cloud_), kPull);
  EXPECT_EQ(meta(meta_key::kLastSyncAt), kAt);
  EXPECT_EQ(meta(meta_key::kLastSyncError), std::nullopt);
  EXPECT_EQ(meta(meta_key::kCatalogBusinessId), "biz_1");
  EXPECT_EQ(count("SELECT count(*) FROM sync_log WHERE pulled = 1 AND error IS NULL"), 1);
}

// A closing write that fails leaves the others and a warning line each.
TEST_F(RunSync, AClosingWriteThatFailsIsLoggedAndTheOthersStillRun) {
  // Two of the closing writes are made to fail in different ways: the trigger refuses just the
  // `last_sync_error` key, and the dropped table has no place for the log entry. `last_sync_at`
  // goes through the same meta table and must still be written.
  exec_ok(store(),
          "CREATE TRIGGER boom BEFORE INSERT ON meta WHEN NEW.key = 'last_sync_error'"
          " BEGIN SELECT RAISE(ABORT, 'meta refused'); END;"
          "DROP TABLE sync_log");
  unlock();
  test::LogCapture log;
  SyncRunResult result = run();
  EXPECT_TRUE(result.report.pulled);
  EXPECT_EQ(meta(meta_key::kLastSyncAt), kAt);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "warning qzt_desktop_lib: sync: last_sync_error not recorded: local database:"
                " meta refused",
                "warning qzt_desktop_lib: sync: the sync log entry not recorded: local database:"
                " no such table: sync_log"}));
}

TEST_F(RunSync, RowsGoInOrderWithTheirKeysAndARefusalDoesNotHoldUpTheRest) {
  queue_sale(store(), {.client_ref = "dsk-1",
                       .business_id = "biz_1",
                       .payload_json = R"({"client_ref":"dsk-1","lines":[]})"});
  queue_sale(store(), {.client_ref = "dsk-2"});
  queue_write(store(), {"dsk-3", "cash_movement", "POST", "/pos/shifts/s1/cash-movements",
                        R"({"amount_minor":500})"});
  // A row of another business in the same store. The run is for biz_1, so this one must be neither
  // sent nor counted.
  queue_sale(store(), {.client_ref = "dsk-other", .business_id = "biz_2"});
  unlock();
  // The refusal's text is cut to 500 characters, not bytes.
  std::string long_text;
  // "é" is two bytes in UTF-8, so 600 of them are 1200 bytes. A cut at 500 characters leaves 1000
  // bytes, where a cut at 500 bytes would leave 250 characters.
  for (int i = 0; i < 600; ++i) long_text += "é";
  Fault refusal = Fault::answer(Reply::json(422, {{"detail", long_text}}));
  // Ties the refusal to one idempotency key, so dsk-1, which goes to the same path, is still
  // booked.
  refusal.key = "dsk-2";
  cloud_.add_fault("POST", "/pos/sales", refusal);

  SyncRunResult result = run();
  // The members are pushed, failed, stopped and auth_expired. A refusal counts as one failed row
  // but does not stop the push, and it is not the run's error either.
  EXPECT_EQ(result.report.push, (PushReport{2, 1, std::nullopt, false}));
  EXPECT_TRUE(result.report.pulled);
  EXPECT_EQ(result.report.error, std::nullopt);
  EXPECT_EQ(writes_received(cloud_),
            (std::vector<std::string>{
                R"(POST /pos/sales dsk-1 {"client_ref":"dsk-1","lines":[]})",
                R"(POST /pos/sales dsk-2 {"lines":[]})",
                R"(POST /pos/shifts/s1/cash-movements dsk-3 {"amount_minor":500})"}));
  EXPECT_EQ(reads_received(cloud_), kPull);
  EXPECT_EQ(row("dsk-1"), "synced 1 -");
  EXPECT_EQ(row("dsk-2"), "failed 1 " + long_text.substr(0, 1000));
  EXPECT_EQ(row("dsk-3"), "synced 1 -");
  EXPECT_EQ(row("dsk-other"), "queued 0 -") << "another business's rows wait";
  // The sale takes the receipt, transaction id and fiscal block.
  EXPECT_EQ(text_of(*db_.lock(),
                    "SELECT receipt_no || ' ' || transaction_id || ' ' || fiscal_json"
                    " FROM sales WHERE client_ref = 'dsk-1'"),
            R"(R-0001 txn_1 {"antifake_code":"AF0001","fiscal_number":"FDN-000001",)"
            R"("qr_code":"efris:FDN-000001","status":"issued"})");
  // A row that is not a sale has no sales record to fill; the server's answer is kept on the
  // outbox row together with the time of the sync.
  EXPECT_EQ(
      text_of(*db_.lock(),
              "SELECT synced_at || ' ' || result_json FROM outbox WHERE client_ref = 'dsk-3'"),
      std::string(kAt) + R"( {"amount_minor":500,"id":"cm_2","shift_id":"s1"})");
}

// The server answered, so the catalog is still pulled; a server out of reach
// is not asked again.
TEST_F(RunSync, AFailureOtherThanARefusalStopsThePushAndThePullComesWhileTheServerAnswers) {
  // An empty text means the wording is not fixed here; the test then checks that the report, the
  // row and the meta entry agree on whatever it was. The last member says whether the server gave
  // an answer at all, which decides if the pull is tried.
  struct Case {
    const char* what;
    Fault fault;
    std::string text;
    bool pulls;
  } cases[] = {
      {"a 500", Fault::answer(Reply::json(500, {{"detail", "Database is busy"}})),
       "Database is busy", true},
      {"a 429", Fault::answer(Reply::empty(429)), "The server said no (HTTP 429).", true},
      {"a hang-up", Fault::lost_reply(), "", false},  // libcurl's own text
      {"an answer that is not JSON", Fault::not_json(), "", true},
      {"no answer in time", Fault::slow(std::chrono::milliseconds(4000)),
       "can't reach the server: it took too long to answer (tried " + cloud_.base_url() + ")",
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud_.clear_faults();
    cloud_.clear_requests();
    db_ = SharedDb(test::migrated_memory_db());
    queue_sale(store(), {.client_ref = "dsk-1"});
    queue_sale(store(), {.client_ref = "dsk-2"});
    unlock();
    // The fault hits one request. Had the push gone on after it, dsk-2 would have been booked, and
    // the checks for a single write and for "queued 0 -" would show it.
    c.fault.times = 1;
    cloud_.add_fault("POST", "/pos/sales", c.fault);

    SyncRunResult result = run();
    ASSERT_TRUE(result.report.push.stopped.has_value());
    const std::string text = *result.report.push.stopped;
    if (!c.text.empty()) {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(result.report.error, text);
    EXPECT_EQ(result.report.push.pushed + result.report.push.failed, 0u);
    EXPECT_EQ(result.report.pulled, c.pulls);
    EXPECT_EQ(reads_received(cloud_), c.pulls ? kPull : std::vector<std::string>{});
    EXPECT_EQ(writes_received(cloud_).size(), 1u);
    // The row stays queued with its attempt counted and the error noted, so a later run sends it
    // again. The row behind it is untouched.
    EXPECT_EQ(row("dsk-1"), "queued 1 " + text);
    EXPECT_EQ(row("dsk-2"), "queued 0 -");
    EXPECT_EQ(meta(meta_key::kLastSyncError), text);
    // The time of the run is recorded even when the run ended with an error.
    EXPECT_EQ(meta(meta_key::kLastSyncAt), kAt);
  }
}

// One more request at the top of the count would turn it into a REAL, and
// every later listing and backup of the outbox would fail on that row.
TEST_F(RunSync, TheAttemptCountStopsAtItsTopInsteadOfLeavingTheIntegers) {
  // The three starts are one below the top, the top itself, and the largest 64-bit integer. The
  // first is counted up to 2147483647, the second stays there, and the third is brought down to
  // it, where adding one would make SQLite switch to a floating-point number.
  for (const char* before : {"2147483646", "2147483647", "9223372036854775807"}) {
    SCOPED_TRACE(before);
    cloud_.clear_faults();
    db_ = SharedDb(test::migrated_memory_db());
    queue_sale(store(), {.client_ref = "dsk-1"});
    exec_ok(store(), std::string("UPDATE outbox SET attempts = ") + before);
    unlock();
    cloud_.add_fault("POST", "/pos/sales", Fault::answer(Reply::json(500, {{"detail", "busy"}})));
    EXPECT_EQ(run().report.error, "busy");
    // The type is read along with the number, because a REAL could otherwise pass unnoticed in the
    // joined text.
    EXPECT_EQ(text_of(*db_.lock(), "SELECT typeof(attempts) || ' ' || attempts FROM outbox"),
              "integer 2147483647");
    auto pending = list_pending(*db_.lock(), "biz_1");
    ASSERT_TRUE(pending.has_value()) << pending.error().message;
    EXPECT_EQ(pending->at(0).attempts, 2147483647);
  }
}

// The server books the sale, but its answer can't be read, so the run can't know that. The row
// must stay queued and go out again with the same key, by which the server recognises it.
TEST_F(RunSync, ABookedSaleWhoseAnswerWasLostIsSentAgainWithItsKeyAndBookedOnce) {
  queue_sale(store(), {.client_ref = "dsk-1"});
  unlock();
  Fault lost = Fault::not_json();
  lost.times = 1;
  cloud_.add_fault("POST", "/pos/sales", lost);
  EXPECT_TRUE(run().report.push.stopped.has_value());
  // Compares the first nine characters, "queued 1 ", and leaves the error text after them open.
  EXPECT_EQ(row("dsk-1").substr(0, 9), "queued 1 ");

  SyncRunResult again = run();
  EXPECT_EQ(again.report.push.pushed, 1u);
  EXPECT_EQ(row("dsk-1"), "synced 2 -");
  // Two requests were sent, as the attempt count of 2 shows, but there is a single booking, and
  // the sale still receives the receipt number from it.
  ASSERT_EQ(cloud_.bookings_at("/pos/sales").size(), 1u);
  EXPECT_EQ(text_of(*db_.lock(), "SELECT receipt_no FROM sales"), "R-0001");
}

// The failure belongs to the session and not to the sale. The attempt is counted because the
// request did go out, but no error is written on the row, the second row is not tried, and nothing
// is pulled with a token the server has refused.
TEST_F(RunSync, A401AtARowStopsThePushWithoutWritingItsError) {
  queue_sale(store(), {.client_ref = "dsk-1"});
  queue_sale(store(), {.client_ref = "dsk-2"});
  unlock();
  cloud_.add_fault("POST", "/pos/sales", Fault::revoked());
  SyncRunResult result = run();
  EXPECT_EQ(result.report.push, (PushReport{0, 0, std::string(kPushSessionEndedText), true}));
  EXPECT_EQ(result.report.error, kPushSessionEndedText);
  EXPECT_FALSE(result.report.pulled);
  EXPECT_EQ(row("dsk-1"), "queued 1 -");
  EXPECT_EQ(row("dsk-2"), "queued 0 -");
  EXPECT_EQ(reads_received(cloud_), std::vector<std::string>{});
}

TEST_F(RunSync, ThePullsFailures) {
  // The first two cases are answers from the server. In the third the catalog arrives whole, but
  // the store refuses it because an id comes twice, so the error is the store's own.
  struct Case {
    const char* what;
    const char* path;
    Reply reply;
    std::string error;
    bool auth_expired;
  } cases[] = {
      {"401", "/products", Reply::json(401, {{"detail", "expired"}}), kPullSessionEndedText, true},
      {"500", "/businesses/balances", Reply::json(500, {{"detail", "down"}}), "down", false},
      {"a duplicate product id", "/products",
       Reply::json(200, nlohmann::json::array({{{"id", "p1"}}, {{"id", "p1"}}})),
       "local database: UNIQUE constraint failed: products.id", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the answer set by the case before, which would otherwise fail this case at the wrong
    // path.
    cloud_.reset_routes();
    cloud_.clear_requests();
    db_ = SharedDb(test::migrated_memory_db());
    cloud_.answer("GET", c.path, c.reply);
    SyncRunResult result = run();
    // An ended session is reported in the push part even when it was the pull that met the 401 and
    // nothing was pushed.
    EXPECT_EQ(result.report.push, (PushReport{0, 0, std::nullopt, c.auth_expired}));
    EXPECT_FALSE(result.report.pulled);
    EXPECT_EQ(result.report.error, c.error);
    EXPECT_EQ(meta(meta_key::kLastSyncError), c.error);
    // A catalog that was not stored must not be recorded as belonging to the business.
    EXPECT_EQ(meta(meta_key::kCatalogBusinessId), std::nullopt);
    EXPECT_EQ(count("SELECT count(*) FROM sync_log WHERE pulled = 0"), 1);
    // The rounding is refreshed only after a pull that arrived.
    const auto reads = reads_received(cloud_);
    // In the duplicate id case the reads all succeeded and storing failed, so the refresh is still
    // asked for; after a 401 or a 500 it is not.
    const bool refreshed = std::find(reads.begin(), reads.end(), "/pos/workspace") != reads.end();
    EXPECT_EQ(refreshed, c.error.starts_with("local database"));
  }
}

TEST_F(RunSync, ProvisionalIdsAreRewrittenAndSavedBeforeTheRequest) {
  map("local-c1x", "cus_81");
  // Three uses of the prefix in one payload: a whole id that is rewritten, a token inside a
  // sentence, and the bare "local-" of 6 bytes, which is no token. The last two must go out
  // unchanged.
  queue_write(store(), {"dsk-1", "customer", "PUT", "/customers/local-c1x",
                        R"({"id":"local-c1x","note":"local-c1x moved","x":"local-"})"});
  unlock();
  // What the store holds while the request is under way (the run must not
  // hold the store's lock then).
  std::string stored_while_sent;
  // The handler answers while the run is waiting for it. It takes the store's lock itself, so a
  // run that kept the lock during the request would get no answer in time.
  cloud_.route("PUT", "/customers/{id}", [&](const fake::Request&) {
    stored_while_sent = text_of(*db_.lock(), "SELECT path || ' ' || payload_json FROM outbox");
    return Reply::json(200, {{"ok", true}});
  });
  SyncRunResult result = run();
  EXPECT_EQ(result.report.push.pushed, 1u);
  const std::string payload = R"({"id":"cus_81","note":"local-c1x moved","x":"local-"})";
  EXPECT_EQ(writes_received(cloud_),
            std::vector<std::string>{"PUT /customers/cus_81 dsk-1 " + payload});
  // The rewritten row was already saved when the request arrived, so a resend after a lost answer
  // carries the same path and body under the same key.
  EXPECT_EQ(stored_while_sent, "/customers/cus_81 " + payload);
}

TEST_F(RunSync, AnUnmappedProvisionalIdStopsThePushWhereItNamesTheRecord) {
  // The first two rows hold text that resembles an id but must not wait: "local-x" and "local-y"
  // have 7 bytes, and the tokens of dsk-2 stand in a name and a note. dsk-3 names a product with
  // an unmapped id and is held.
  queue_write(store(), {"dsk-1", "cash_movement", "POST", "/pos/shifts/local-x/cash-movements",
                        R"({"id":"local-y"})"});  // "local-" + 1 character: not an id
  queue_write(store(), {"dsk-2", "pos_sale", "POST", "/pos/sales",
                        R"({"customer_name":"local-honey","note":"for local-cust-4"})"});
  queue_write(store(), {"dsk-3", "pos_sale", "POST", "/pos/sales",
                        R"({"lines":[{"product_id":"local-prod-7","qty":1}]})"});
  // This row could be sent by itself, but it stands behind the held one and has to wait, which
  // keeps the order of the queue.
  queue_write(store(), {"dsk-4", "pos_sale", "POST", "/pos/sales", R"({"lines":[]})"});
  unlock();
  SyncRunResult result = run();
  const std::string waiting = "Waiting for offline item (local-prod-7) to finish syncing first.";
  EXPECT_EQ(result.report.push, (PushReport{2, 0, waiting, false}));
  EXPECT_EQ(result.report.error, waiting);
  EXPECT_EQ(
      writes_received(cloud_),
      (std::vector<std::string>{
          R"(POST /pos/shifts/local-x/cash-movements dsk-1 {"id":"local-y"})",
          R"(POST /pos/sales dsk-2 {"customer_name":"local-honey","note":"for local-cust-4"})"}));
  // No attempt is counted for a row that is held, since no request was made for it.
  EXPECT_EQ(row("dsk-3"), "queued 0 -");
  EXPECT_EQ(row("dsk-4"), "queued 0 -");
  // The catalog is pulled all the same.
  EXPECT_TRUE(result.report.pulled);
  EXPECT_EQ(reads_received(cloud_), kPull);
  EXPECT_EQ(meta(meta_key::kLastSyncError), waiting);

  // Once the id remap knows the server's id, the row goes with it.
  map("local-prod-7", "prod_7");
  EXPECT_EQ(run().report.push.pushed, 2u);
  // The recorded requests were not cleared between the runs, so index 2 is the first write of the
  // second run.
  EXPECT_EQ(writes_received(cloud_).at(2),
            R"(POST /pos/sales dsk-3 {"lines":[{"product_id":"prod_7","qty":1}]})");
}

TEST_F(RunSync, WhatASaleTakesFromItsAnswer) {
  // A receipt number or transaction id is taken when it is a string, and an empty string counts as
  // one: the case with "" expects two spaces between the dashes. The fiscal value is stored as
  // JSON whatever its type, except null, which leaves the column NULL. Its members come out
  // sorted, so b before a in the answer is a before b in the store.
  struct Case {
    const char* what;
    nlohmann::json answer;
    const char* sale;  // receipt_no, transaction_id, fiscal_json; "-" for NULL
  } cases[] = {
      {"all three",
       {{"receipt_number", "R-9"}, {"transaction_id", "t9"}, {"fiscal", {{"b", 1}, {"a", "x"}}}},
       R"(R-9 t9 {"a":"x","b":1})"},
      {"no fiscal member", {{"receipt_number", "R-9"}, {"transaction_id", "t9"}}, "R-9 t9 -"},
      {"fiscal null", {{"receipt_number", "R-9"}, {"fiscal", nullptr}}, "R-9 - -"},
      {"a receipt number that is a number",
       {{"receipt_number", 9}, {"transaction_id", ""}},
       "-  -"},
      {"fiscal false is a value", {{"fiscal", false}}, "- - false"},
      {"an answer that is not an object", nlohmann::json::array({1}), "- - -"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud_.clear_faults();
    db_ = SharedDb(test::migrated_memory_db());
    queue_sale(store(), {.client_ref = "dsk-1"});
    // This row has a sales record under its own reference and gets the same answer from the same
    // path. Its kind alone keeps the answer from being written to that record.
    queue_write(store(), {"dsk-2", "sale", "POST", "/pos/sales", "{}"});  // not "pos_sale"
    test::insert_sale(store(), {.client_ref = "dsk-2",
                                .business_id = "biz_1",
                                .provisional_no = "P-2",
                                .money_location_id = "m",
                                .total_minor = 1,
                                .created_at = "C"});
    unlock();
    cloud_.add_fault("POST", "/pos/sales", Fault::answer(Reply::json(200, c.answer)));
    EXPECT_EQ(run().report.push.pushed, 2u);
    const std::string columns =
        "SELECT coalesce(receipt_no, '-') || ' ' || coalesce(transaction_id, '-') || ' ' ||"
        " coalesce(fiscal_json, '-') FROM sales WHERE client_ref = ";
    EXPECT_EQ(text_of(*db_.lock(), columns + "'dsk-1'"), c.sale);
    EXPECT_EQ(text_of(*db_.lock(), columns + "'dsk-2'"), "- - -");
  }
}

TEST_F(RunSync, APayloadThatIsNotJsonGoesAsNullAndTheMethodIsKept) {
  // The stored payload is cut off in the middle of a string, so it does not parse and the body
  // becomes null.
  queue_write(store(), {"dsk-1", "product", "PATCH", "/products/p1", R"({"name":"Sug)"});
  queue_write(store(), {"dsk-2", "product", "DELETE", "/products/p2", "{}"});
  queue_write(store(), {"dsk-3", "product", "PUT", "/products/p3", "[1, 2]"});
  unlock();
  for (const char* method : {"PATCH", "DELETE", "PUT"}) {
    cloud_.answer(method, "/products/{id}", Reply::empty(204));
  }
  SyncRunResult result = run();
  EXPECT_EQ(result.report.push.pushed, 3u);
  // The body is written anew from the parsed payload, which is why "[1, 2]" arrives without its
  // space.
  EXPECT_EQ(writes_received(cloud_), (std::vector<std::string>{"PATCH /products/p1 dsk-1 null",
                                                               "DELETE /products/p2 dsk-2 {}",
                                                               "PUT /products/p3 dsk-3 [1,2]"}));
  // An answer without a body is kept as the JSON value null.
  EXPECT_EQ(text_of(*db_.lock(), "SELECT result_json FROM outbox WHERE client_ref = 'dsk-1'"),
            "null");
}

TEST_F(RunSync, ARowThatCantBeSentIsMarkedFailedAndThePushGoesOn) {
  // Methods have to match exactly, so lower case or a trailing space is enough to fail a row. In
  // paths, %2e is an encoded dot and can climb like a plain one, and a leading "@" joined to the
  // base URL would turn the real host into user information. A line break in the reference would
  // start a new header.
  struct Case {
    const char* what;
    const char* method;
    const char* path;
    const char* client_ref;
  } cases[] = {
      {"GET", "GET", "/pos/sales", "dsk-x"},
      {"lower case", "post", "/pos/sales", "dsk-x"},
      {"no method", "", "/pos/sales", "dsk-x"},
      {"another method", "CONNECT", "/pos/sales", "dsk-x"},
      {"a method with a space", "POST ", "/pos/sales", "dsk-x"},
      {"a climbing path", "POST", "/pos/shifts/%2e%2e/%2e%2e/businesses/active", "dsk-x"},
      {"dot segments", "POST", "/pos/../auth/login-email", "dsk-x"},
      {"a query", "POST", "/pos/sales?x=1", "dsk-x"},
      {"another host", "POST", "@127.0.0.2/pos/sales", "dsk-x"},
      {"no leading slash", "POST", "pos/sales", "dsk-x"},
      {"an empty path", "POST", "", "dsk-x"},
      {"a line break in the reference", "POST", "/pos/sales", "dsk-x\r\nX-Evil: 1"},
      // It would go out as an empty key, and a resend would book it again.
      {"an empty reference", "POST", "/pos/sales", ""},
      {"a blank reference", "POST", "/pos/sales", " \t "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud_.clear_requests();
    db_ = SharedDb(test::migrated_memory_db());
    const std::string ref = c.client_ref;
    // A POST row with a reference is queued through the outbox's writer; the other methods and the
    // empty reference are inserted with SQL, as queue_write decides.
    queue_write(store(), {ref, "pos_sale", c.method, c.path, "{}"});
    queue_sale(store(), {.client_ref = "dsk-good"});
    unlock();
    SyncRunResult result = run();
    EXPECT_EQ(result.report.push, (PushReport{1, 1, std::nullopt, false}));
    EXPECT_TRUE(result.report.pulled);
    // Zero attempts, because the row is set aside before a request is made. The next check shows
    // that the good row behind it was sent all the same.
    EXPECT_EQ(row(ref), std::string("failed 0 ") + kUnsendableRowText);
    EXPECT_EQ(row("dsk-good"), "synced 1 -");
    EXPECT_EQ(writes_received(cloud_),
              std::vector<std::string>{R"(POST /pos/sales dsk-good {"lines":[]})"});
  }
}

TEST_F(RunSync, AServerIdThatWouldBreakThePathMakesTheRowUnsendable) {
  // Written into the path, this id gives "/products/../../auth/stock-receipts". The queued path is
  // harmless by itself, so the check has to look at the path after the ids are replaced.
  map("local-prod-1", "../../auth");
  queue_write(store(), {"dsk-1", "stock_move", "POST", "/products/local-prod-1/stock-receipts",
                        R"({"product_id":"local-prod-1"})"});
  unlock();
  SyncRunResult result = run();
  EXPECT_EQ(result.report.push, (PushReport{0, 1, std::nullopt, false}));
  EXPECT_EQ(row("dsk-1"), std::string("failed 0 ") + kUnsendableRowText);
  EXPECT_EQ(writes_received(cloud_), std::vector<std::string>{});
  // The refused rewrite is not kept: the row holds what was queued.
  EXPECT_EQ(text_of(*db_.lock(), "SELECT path || ' ' || payload_json FROM outbox"),
            R"(/products/local-prod-1/stock-receipts {"product_id":"local-prod-1"})");
}

// Sales that keep coming during the push, faster than the link answers, wait
// for the next run: a run sends what was queued when it began, then pulls.
// (The sources of new rows stop after kMoreRows, so a run that chased them
// would still end, having sent them all and pulled late.)
TEST_F(RunSync, RowsQueuedDuringThePushWaitForTheNextRunAndThePullComes) {
  constexpr int kMoreRows = 100;
  enum class Source { EachBooking, AnotherThreadWhileAnswersAreSlow };
  for (Source source : {Source::EachBooking, Source::AnotherThreadWhileAnswersAreSlow}) {
    SCOPED_TRACE(source == Source::EachBooking ? "one more row at each booking"
                                               : "rows from another thread, slow answers");
    cloud_.clear_faults();
    cloud_.clear_requests();
    db_ = SharedDb(test::migrated_memory_db());
    queue_sale(store(), {.client_ref = "dsk-1"});
    queue_sale(store(), {.client_ref = "dsk-2"});
    unlock();
    std::atomic<int> more = 0;
    // Numbers the rows from 1 and stops adding them after kMoreRows. The counter is atomic because
    // this runs on threads other than the test's own while the test thread is inside run().
    auto queue_more = [&] {
      const int n = more.fetch_add(1) + 1;
      if (n <= kMoreRows) queue_sale(*db_.lock(), {.client_ref = "dsk-more-" + std::to_string(n)});
    };
    std::atomic<bool> run_ended = false;
    // Declared after the counter and the flag it uses, so on leaving the scope it is joined before
    // they are destroyed.
    std::jthread charger;
    if (source == Source::EachBooking) {
      // Every booking adds a row, so a run that reads the queue until it is empty would go on
      // until the hundred rows are used up.
      cloud_.on_booked([&](const fake::Booking&) { queue_more(); });
    } else {
      // An answer takes 30 ms and the thread below adds a row about every 5 ms, so new rows come
      // faster than they could be sent.
      cloud_.add_fault("POST", "/pos/sales", Fault::slow(std::chrono::milliseconds(30)));
      charger = std::jthread([&] {
        while (!run_ended && more < kMoreRows) {
          // From the first request on: the push is under way.
          if (cloud_.request_count() > 0) queue_more();
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      });
    }
    SyncRunResult result = run();
    // Ends the thread's loop before the join; without the flag it would go on until all the rows
    // were queued.
    run_ended = true;
    if (charger.joinable()) charger.join();
    // The callback refers to variables of this loop pass, so it must be gone before they are. It
    // also keeps the second run below from queueing still more.
    cloud_.on_booked(nullptr);

    EXPECT_EQ(result.report.push, (PushReport{2, 0, std::nullopt, false}));
    EXPECT_TRUE(result.report.pulled);
    EXPECT_EQ(result.report.error, std::nullopt);
    EXPECT_EQ(reads_received(cloud_), kPull);
    EXPECT_EQ(writes_received(cloud_).size(), 2u);
    EXPECT_EQ(meta(meta_key::kLastSyncAt), kAt);
    EXPECT_EQ(row("dsk-2"), "synced 1 -");
    EXPECT_EQ(row("dsk-more-1"), "queued 0 -");
    if (source == Source::EachBooking) {
      // The next run sends them in their order.
      cloud_.clear_requests();
      // Two bookings in the first run queued exactly two rows. With the other source the number
      // depends on timing, so it is not checked there.
      EXPECT_EQ(run().report.push.pushed, 2u);
      EXPECT_EQ(writes_received(cloud_),
                (std::vector<std::string>{R"(POST /pos/sales dsk-more-1 {"lines":[]})",
                                          R"(POST /pos/sales dsk-more-2 {"lines":[]})"}));
    }
  }
}

// A row waits while a remap may still come. Once the interface has reported
// its offline queue sent after the row was queued, none will: the row is set
// aside, failed with the id, and the rows after it go.
TEST_F(RunSync, ARowWaitingForAnIdThatWillNeverComeIsFailedOnceTheQueueDrainedAfterIt) {
  const std::string waiting = "Waiting for offline item (local-prod-7) to finish syncing first.";
  const std::string never =
      "Offline item (local-prod-7) never got a server id, so this can't be sent.";
  // The business that drained and the order of draining and queueing decide the outcome. Times
  // could not tell the first two cases apart: queue_write stamps 08:00 on dsk-1 in both, while the
  // fixture's clock stands at 09:00.
  struct Case {
    const char* what;
    const char* drained_business;  // nullptr: no drain reported
    bool drained_before_queued;     // else after both rows were queued
    bool set_aside;
  } cases[] = {
      {"drained after the row was queued", "biz_1", false, true},
      {"drained before the row was queued", "biz_1", true, false},
      {"another business drained", "biz_2", false, false},
      {"never drained", nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud_.clear_requests();
    db_ = SharedDb(test::migrated_memory_db());
    // A sale drained earlier stands first in the queue, as in a till's
    // store, so "before" is a drain of a queue that already had rows.
    queue_sale(store(), {.client_ref = "dsk-0", .status = "synced"});
    const auto drain = [&] {
      ASSERT_TRUE(record_queue_drained(store(), c.drained_business).has_value());
    };
    if (c.drained_business && c.drained_before_queued) drain();
    queue_write(store(), {"dsk-1", "pos_sale", "POST", "/pos/sales",
                          R"({"lines":[{"product_id":"local-prod-7","qty":1}]})"});
    // Stands behind the waiting row and shows which way it went: sent if dsk-1 is set aside, still
    // queued if dsk-1 stops the push.
    queue_sale(store(), {.client_ref = "dsk-2"});
    if (c.drained_business && !c.drained_before_queued) drain();
    unlock();
    SyncRunResult result = run();
    EXPECT_TRUE(result.report.pulled);
    EXPECT_EQ(reads_received(cloud_), kPull);
    if (c.set_aside) {
      EXPECT_EQ(result.report.push, (PushReport{1, 1, std::nullopt, false}));
      EXPECT_EQ(result.report.error, std::nullopt);
      // The row fails without an attempt being counted, since it never left. Setting it aside is
      // no error of the run, so the report's error stays empty.
      EXPECT_EQ(row("dsk-1"), "failed 0 " + never);
      EXPECT_EQ(row("dsk-2"), "synced 1 -");
      EXPECT_EQ(writes_received(cloud_),
                std::vector<std::string>{R"(POST /pos/sales dsk-2 {"lines":[]})"});
    } else {
      // While a remap may still come, the push stops at the row with nothing failed, and the
      // waiting text becomes the run's error.
      EXPECT_EQ(result.report.push, (PushReport{0, 0, waiting, false}));
      EXPECT_EQ(result.report.error, waiting);
      EXPECT_EQ(row("dsk-1"), "queued 0 -");
      EXPECT_EQ(row("dsk-2"), "queued 0 -");
      EXPECT_EQ(writes_received(cloud_), std::vector<std::string>{});
    }
  }

  // outbox_retry puts it back; it is set aside again until the id has its
  // server id after all, and then goes with it.
  db_ = SharedDb(test::migrated_memory_db());
  queue_write(store(), {"dsk-1", "pos_sale", "POST", "/pos/sales",
                        R"({"lines":[{"product_id":"local-prod-7","qty":1}]})"});
  ASSERT_TRUE(record_queue_drained(store(), "biz_1").has_value());
  unlock();
  EXPECT_EQ(run().report.push.failed, 1u);
  // value_or(false) makes both a store error and a row that was not found fail the test here.
  ASSERT_TRUE(retry_failed(*db_.lock(), "biz_1", "dsk-1").value_or(false));
  EXPECT_EQ(row("dsk-1"), "queued 0 -");
  // The retry does not undo the recorded drain, so the same row is set aside again as long as its
  // id has no mapping.
  EXPECT_EQ(run().report.push.failed, 1u) << "still without a server id";
  ASSERT_TRUE(retry_failed(*db_.lock(), "biz_1", "dsk-1").value_or(false));
  map("local-prod-7", "prod_7");
  cloud_.clear_requests();
  EXPECT_EQ(run().report.push, (PushReport{1, 0, std::nullopt, false}));
  EXPECT_EQ(writes_received(cloud_),
            std::vector<std::string>{
                R"(POST /pos/sales dsk-1 {"lines":[{"product_id":"prod_7","qty":1}]})"});
}

// An id of the server's own catalog that begins "local-" is the server's:
// the pull maps it to itself, so the rows that name it are sent as they are.
TEST_F(RunSync, APulledCatalogsOwnLocalIdsAreServerIdsAndTheirSalesGo) {
  // The ids cover what the pull has to tell apart. local-shop-1 is mapped to itself; local-prod-5
  // already has a mapping, which must stay prod_5. local-a.b is not one token because the scan
  // stops at the dot, and local-x is too short to hold a row, so neither gets an entry.
  cloud_.set_products({{{"id", "local-shop-1"}, {"name", "Salt"}},
                       {{"id", "local-prod-5"}, {"name", "Remapped before"}},
                       {{"id", "local-a.b"}, {"name", "Not one token"}},
                       {{"id", "local-x"}, {"name", "Too short to wait"}}});
  cloud_.set_customers({{{"id", "local-cust-srv"}, {"name", "Ann"}}});
  cloud_.set_locations({{{"id", "local-till-1"}, {"type", "cash"}, {"label", "Till"}}});
  map("local-prod-5", "prod_5");
  ASSERT_TRUE(run().report.pulled);
  // The underscore is a wildcard in LIKE, so it is escaped to match the literal prefix. The inner
  // ordering gives the joined text a fixed order.
  EXPECT_EQ(text_of(*db_.lock(),
                    "SELECT group_concat(key || '=' || value, ' ') FROM"
                    " (SELECT * FROM meta WHERE key LIKE 'id\\_map:%' ESCAPE '\\' ORDER BY key)"),
            "id_map:local-cust-srv=local-cust-srv id_map:local-prod-5=prod_5"
            " id_map:local-shop-1=local-shop-1 id_map:local-till-1=local-till-1");

  // The members are in alphabetical order, the order in which the body is written, so the text
  // sent can be compared with this one directly.
  const std::string payload =
      R"({"customer_id":"local-cust-srv","lines":[{"product_id":"local-shop-1","qty":1}],)"
      R"("money_location_id":"local-till-1"})";
  queue_sale(store(), {.client_ref = "dsk-1", .business_id = "biz_1", .payload_json = payload});
  unlock();
  cloud_.clear_requests();
  SyncRunResult result = run();
  EXPECT_EQ(result.report.push, (PushReport{1, 0, std::nullopt, false}));
  EXPECT_EQ(writes_received(cloud_), std::vector<std::string>{"POST /pos/sales dsk-1 " + payload});
}

// A server's failure text of any length is kept cut to 500 characters, as a
// refusal is: in the row, the report, `last_sync_error` and the sync log.
TEST_F(RunSync, AServersFailureTextIsKeptCutTo500Characters) {
  std::string long_text;
  for (int i = 0; i < 100'000; ++i) long_text += "é";
  // 100,000 characters are 200,000 bytes; the part kept is the first 1000 bytes, which ends
  // between two characters.
  const std::string cut = long_text.substr(0, 1000);  // 500 two-byte characters
  // "cut" for the text cut to 500 characters, else its length (or "none").
  auto kept = [&](const std::optional<std::string>& text) -> std::string {
    // Answers with a short word or a length, so a failed check does not print the whole text.
    if (!text) return "none";
    return *text == cut ? "cut" : std::to_string(text->size()) + " bytes";
  };
  struct Case {
    const char* what;
    const char* method;
    const char* path;
    bool row_keeps_it;
  } cases[] = {
      {"a row's failure", "POST", "/pos/sales", true},
      {"the pull's failure", "GET", "/products", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud_.clear_faults();
    db_ = SharedDb(test::migrated_memory_db());
    queue_sale(store(), {.client_ref = "dsk-1"});
    unlock();
    if (!c.row_keeps_it) {
      // The first run sends dsk-1 and pulls with no fault set, which leaves row 1 synced and
      // without an error. The fault added afterwards meets the second run, whose push of dsk-2
      // succeeds before the pull fails.
      ASSERT_EQ(run().report.push.pushed, 1u);  // a pull that worked, then the one that fails
    }
    cloud_.add_fault(c.method, c.path, Fault::answer(Reply::json(500, {{"detail", long_text}})));
    if (!c.row_keeps_it) queue_sale(*db_.lock(), {.client_ref = "dsk-2"});

    SyncRunResult result = run();
    EXPECT_EQ(kept(result.report.error), "cut");
    EXPECT_EQ(kept(result.report.push.stopped), c.row_keeps_it ? "cut" : "none");
    EXPECT_EQ(kept(meta(meta_key::kLastSyncError)), "cut");
    // The newest entry is read, because the pull case has one from its first, successful run as
    // well.
    EXPECT_EQ(kept(text_of(*db_.lock(), "SELECT error FROM sync_log ORDER BY id DESC LIMIT 1")),
              "cut");
    EXPECT_EQ(kept(text_of(*db_.lock(), "SELECT coalesce(error, '') FROM outbox WHERE id = 1")),
              c.row_keeps_it ? "cut" : "0 bytes");
  }
}

TEST_F(RunSync, AStoreFailureEndsTheRunWithItsTextAndLogsIt) {
  // The store fails at three depths: before the first request, after the second sale was answered,
  // and when the second row is read. In the last case the trigger waits for dsk-1 to change its
  // status and then puts a blob in the method of dsk-2, which can't be read as text.
  struct Case {
    const char* what;
    const char* trigger;
    bool changed;
    const char* first;  // row dsk-1 afterwards
  } cases[] = {
      {"counting the first attempt",
       "CREATE TRIGGER boom BEFORE UPDATE OF attempts ON outbox"
       " BEGIN SELECT RAISE(ABORT, 'disk on fire'); END",
       false, "queued 0 -"},
      {"marking the second sale synced",
       "CREATE TRIGGER boom BEFORE UPDATE OF receipt_no ON sales WHEN NEW.client_ref = 'dsk-2'"
       " BEGIN SELECT RAISE(ABORT, 'disk on fire'); END",
       true, "synced 1 -"},
      {"reading the second row",
       "CREATE TRIGGER boom AFTER UPDATE OF status ON outbox WHEN NEW.client_ref = 'dsk-1'"
       " BEGIN UPDATE outbox SET method = x'ff' WHERE client_ref = 'dsk-2'; END",
       true, "synced 1 -"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    db_ = SharedDb(test::migrated_memory_db());
    queue_sale(store(), {.client_ref = "dsk-1"});
    queue_sale(store(), {.client_ref = "dsk-2"});
    exec_ok(store(), c.trigger);
    unlock();
    test::LogCapture log;
    SyncRunResult result = run();
    ASSERT_TRUE(result.report.error.has_value());
    const std::string text = *result.report.error;
    EXPECT_TRUE(text.starts_with("local database: ")) << text;
    // The expected report is an empty one with just the time and the error set. The counts of the
    // push are not reported even when dsk-1 was synced; `changed_before_store_failure` is what
    // tells the caller that rows have changed.
    SyncReport expected;
    expected.at = kAt;
    expected.error = text;
    EXPECT_EQ(result.report, expected);
    EXPECT_EQ(result.changed_before_store_failure, c.changed);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning qzt_desktop_lib: sync: " + text});
    EXPECT_EQ(row("dsk-1"), c.first);
    // After a store failure the run makes no closing writes and does not pull, so neither the time
    // nor a log entry is left behind.
    EXPECT_EQ(meta(meta_key::kLastSyncAt), std::nullopt);
    EXPECT_EQ(count("SELECT count(*) FROM sync_log"), 0);
    EXPECT_EQ(reads_received(cloud_).size(), 0u);
    cloud_.clear_requests();
  }
}
}  // namespace
}  // namespace qzt
