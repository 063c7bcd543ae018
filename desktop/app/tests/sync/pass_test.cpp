// One sync pass: the session check with GET /auth/me, the run for the
// business the server names, a refused session, the backup wake.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/session/session_status.h"
#include "db/meta.h"
#include "db/meta_keys.h"
#include "stored_session.h"
#include "support/migrated_store.h"
#include "sync/sync_fixture.h"

namespace qzt {
namespace {

using fake::Fault;
using fake::Reply;
using test::queue_sale;
using test::scalar;
using test::text_of;

// Arranges the fake cloud's answers and the queued rows, runs a pass through the fixture, then
// compares three places: the returned value, the session held in the app state, and the outbox,
// sync_log and meta rows. A refused, missing or business-less session comes back as an error
// string, while trouble met by the run itself comes back inside a report. The helper db() looks up
// the current session's store at the moment of the call, so a test that swaps sessions must keep
// the old store's handle beforehand. Faults and queued rows must be in place before the pass
// starts.
class SyncPass : public testing::SyncFixture {};

TEST_F(SyncPass, ChecksTheSessionStoresItAndRunsForTheBusinessTheServerNames) {
  cloud_.set_active_business("biz_2");
  // The session starts on biz_1 while the server names biz_2, so one row for each shows which
  // business the run used: only dsk-2 may go out.
  queue_sale(*db().lock(), {.client_ref = "dsk-1", .business_id = "biz_1"});
  queue_sale(*db().lock(), {.client_ref = "dsk-2", .business_id = "biz_2"});
  // The flag is set on a copy that replaces the whole session. Starting out expired lets the later
  // check show that an accepted answer clears the mark.
  set_session(state(), [&] {
    auto s = *current_session(state());
    s.auth_expired = true;
    return s;
  }());

  auto report = pass();
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->push.pushed, 1u);
  EXPECT_TRUE(report->pulled);
  auto session = current_session(state());
  ASSERT_TRUE(session->business.has_value());
  EXPECT_EQ(session->business->id, "biz_2");
  EXPECT_FALSE(session->auth_expired);
  auto stored = load_session_json(*db().lock());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->active_business->name, "Lakeside Bakery");
  EXPECT_EQ(text_of(*db().lock(), "SELECT group_concat(client_ref || ' ' || status) FROM outbox"),
            "dsk-1 queued,dsk-2 synced");
  EXPECT_EQ(requests_to("/auth/me"), 1u);
  // The check has to come first, because its answer decides whose rows are pushed.
  EXPECT_EQ(cloud_.requests().front().path, "/auth/me");
}

TEST_F(SyncPass, TheCheckTheRowsAndThePullGoOverOneConnection) {
  for (const char* ref : {"dsk-1", "dsk-2", "dsk-3"}) queue_sale(*db().lock(), {.client_ref = ref});
  const std::size_t before = cloud_.connection_count();
  auto report = pass();
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->push.pushed, 3u);
  EXPECT_TRUE(report->pulled);
  EXPECT_EQ(requests_to("/auth/me"), 1u);
  // The difference leaves out connections opened before the pass. A result of 1 means the check,
  // the three sales and the pull reused one connection.
  EXPECT_EQ(cloud_.connection_count() - before, 1u);
}

TEST_F(SyncPass, ARefusedSessionIsMarkedExpiredAndLoggedOnceAForBusiness) {
  cloud_.revoke_token(token_);
  // The second refusal must fold into the first one's log row: one row with repeats at 2, not two
  // rows.
  for (int i = 0; i < 2; ++i) {
    auto refused = pass();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), kSessionRefusedText);
  }
  EXPECT_TRUE(current_session(state())->auth_expired);
  Db& db_ = *db().lock();
  // Reads as business biz_1, met 2 times, 0 pushed and 0 failed, pulled 0, then the error text.
  EXPECT_EQ(text_of(db_,
                    "SELECT business_id || ' x' || repeats || ' ' || pushed || '/' || failed"
                    " || ' ' || pulled || ' ' || error FROM sync_log"),
            std::string("biz_1 x2 0/0 0 ") + kSessionRefusedText);
  EXPECT_EQ(text_of(db_, "SELECT value FROM meta WHERE key = 'last_sync_error'"),
            kSessionRefusedText);
  // The status and the log must carry one and the same time for the refusal.
  EXPECT_EQ(text_of(db_, "SELECT value FROM meta WHERE key = 'last_sync_at'"),
            text_of(db_, "SELECT last_at FROM sync_log"));
  EXPECT_EQ(cloud_.request_count(), 2u) << "only the two checks: the run never started";
}

// The cloud was down, then comes back not knowing the session: the status
// says what the last pass met, the session's end, not the old failure.
TEST_F(SyncPass, ARefusalAfterTheCloudWasDownIsTheStatusLastError) {
  cloud_.set_offline(true);
  auto down = pass();
  // An unreachable server is no refusal: the failed check is passed over, and the run puts the
  // failure into a report that still counts as a value.
  ASSERT_TRUE(down.has_value()) << down.error();
  ASSERT_TRUE(down->error.has_value());
  ASSERT_TRUE(down->error->starts_with("can't reach the server: ")) << *down->error;
  cloud_.set_offline(false);
  cloud_.revoke_token(token_);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a later time stamp
  ASSERT_FALSE(pass().has_value());

  const SessionStatus status = session_status(state());
  EXPECT_TRUE(status.auth_expired);
  EXPECT_EQ(status.last_sync_error, kSessionRefusedText);
  ASSERT_TRUE(status.last_sync_at.has_value());
  // The comparison is strict, so the refusal must have renewed the stored time along with the
  // error text.
  EXPECT_GT(*status.last_sync_at, down->at);
}

// A check answered for another user than the session's (a server that
// mixed up its sessions) ends the session as a refusal does: nothing of the
// answer is kept, so the next start restores the session's own user, and
// no row goes out.
TEST_F(SyncPass, ACheckNamingAnotherUserEndsTheSessionAndKeepsNothingOfIt) {
  const Session own{User{"usr_7f3a", {}, {}, {}}, testing::cloud_business()};
  // Signing in through the fixture sets only the session in memory. Storing it here gives the
  // later load something that a wrongly kept answer would overwrite.
  store_session_json(db(), own);
  // Both the answer and the row name biz_2, so taking over the answer's business would show twice:
  // in the session and in a sent row.
  cloud_.set_active_business("biz_2");
  queue_sale(*db().lock(), {.client_ref = "dsk-1", .business_id = "biz_2"});
  cloud_.set_me_names_other_user(true);

  auto refused = pass();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kSessionRefusedText);
  auto session = current_session(state());
  EXPECT_TRUE(session->auth_expired);
  EXPECT_EQ(session->user.id, "usr_7f3a");
  EXPECT_EQ(session->business->id, "biz_1") << "the answer's business is not taken";
  auto stored = load_session_json(*db().lock());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->user.id, "usr_7f3a");
  EXPECT_EQ(stored->active_business->id, "biz_1");
  // Attempts stay at 0 because the pass ended before any row was tried.
  EXPECT_EQ(text_of(*db().lock(), "SELECT status || ' ' || attempts FROM outbox"), "queued 0");
  EXPECT_EQ(text_of(*db().lock(), "SELECT error FROM sync_log"), kSessionRefusedText);
  EXPECT_EQ(cloud_.request_count(), 1u) << "only the check: the run never started";

  // The server knows the session again: the next pass goes on as usual.
  cloud_.set_me_names_other_user(false);
  // The refusal used nothing up: the waiting row goes out now, and only now does biz_2 become the
  // session's business.
  auto again = pass();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->push.pushed, 1u);
  EXPECT_EQ(current_session(state())->business->id, "biz_2");
  EXPECT_FALSE(current_session(state())->auth_expired);
}

TEST_F(SyncPass, ARefusedSessionWithoutABusinessLogsNothing) {
  // Signing in again replaces the session and its store, so the log starts empty. Log rows are
  // filed under a business, and here there is none to file under.
  sign_in(std::nullopt);
  cloud_.revoke_token(token_);
  auto refused = pass();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kSessionRefusedText);
  EXPECT_TRUE(current_session(state())->auth_expired);
  EXPECT_EQ(scalar(*db().lock(), "SELECT count(*) FROM sync_log"), 0);
  EXPECT_EQ(cloud_.request_count(), 1u);
}

TEST_F(SyncPass, ACheckThatFailsOtherwiseIsIgnoredAndTheRunMeetsTheFailure) {
  // The delay of 4000 ms exceeds both limits given to the pass below, so the check times out and
  // so does the first sale. With only the check slowed, the run would go through.
  cloud_.add_fault("GET", "/auth/me", Fault::slow(std::chrono::milliseconds(4000)));
  cloud_.add_fault("POST", "/pos/sales", Fault::slow(std::chrono::milliseconds(4000)));
  queue_sale(*db().lock(), {.client_ref = "dsk-1"});
  auto report = pass({std::chrono::milliseconds(2000), std::chrono::milliseconds(500)});
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->push.stopped,
            "can't reach the server: it took too long to answer (tried " + cloud_.base_url() + ")");
  // A timeout says nothing about the session, so the business stays and the session is not marked
  // expired.
  EXPECT_EQ(current_session(state())->business->id, "biz_1");
  EXPECT_FALSE(current_session(state())->auth_expired);
}

TEST_F(SyncPass, WithoutASessionOrABusinessThePassFails) {
  // The signed-in session does hold biz_1. The server's empty answer replaces it before the run
  // would start, which is why the pass fails.
  cloud_.set_active_business(std::nullopt);
  auto no_business = pass();
  ASSERT_FALSE(no_business.has_value());
  EXPECT_EQ(no_business.error(), "Pick a business first.");
  EXPECT_FALSE(current_session(state())->business.has_value()) << "the server's answer counts";

  set_session(state(), std::nullopt);
  // Forgets the earlier check, so that the count of 0 below speaks for the signed-out pass alone.
  cloud_.clear_requests();
  auto signed_out = pass();
  ASSERT_FALSE(signed_out.has_value());
  EXPECT_EQ(signed_out.error(), "You're signed out.");
  EXPECT_EQ(cloud_.request_count(), 0u);
}

TEST_F(SyncPass, A401InsideTheRunMarksTheSessionExpired) {
  queue_sale(*db().lock(), {.client_ref = "dsk-1"});
  // The check itself succeeds and the session ends only at the first sale. That gives a report
  // with its own flag rather than an error, and the pass must still mark the session.
  cloud_.add_fault("POST", "/pos/sales", Fault::revoked());
  auto report = pass();
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->push.auth_expired);
  EXPECT_TRUE(current_session(state())->auth_expired);
}

TEST_F(SyncPass, TheBackupIsWokenWhenTheRunSentOrPulledSomething) {
  // The backup is due when a row was sent or the pull came through. A row refused with 422 does
  // not count as sent, so together with a failed pull it wakes nothing. A 503 stops the push, yet
  // the pull still runs and can wake the backup by itself.
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, Fault>> faults;
    bool woken;
  } cases[] = {
      {"pushed and pulled", {}, true},
      {"pulled only (nothing queued)", {}, true},
      {"pushed, the pull failed",
       {{"/products", Fault::answer(Reply::json(500, {{"detail", "down"}}))}},
       true},
      {"only refused rows, the pull failed",
       {{"/pos/sales", Fault::answer(Reply::json(422, {{"detail", "bad"}}))},
        {"/products", Fault::answer(Reply::json(500, {{"detail", "down"}}))}},
       false},
      {"nothing sent, the push stopped, the pull came",
       {{"/pos/sales", Fault::answer(Reply::json(503, {{"detail", "busy"}}))}},
       true},
      {"nothing sent, the push stopped, the pull failed",
       {{"/pos/sales", Fault::answer(Reply::json(503, {{"detail", "busy"}}))},
        {"/products", Fault::answer(Reply::json(500, {{"detail", "down"}}))}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh store for each case keeps rows left queued by an earlier case from being sent in
    // this one.
    sign_in();
    cloud_.clear_faults();
    // The label doubles as the switch for the empty queue, so rewording it in the table means
    // changing it here too.
    if (std::string_view(c.what) != "pulled only (nothing queued)") {
      queue_sale(*db().lock(), {.client_ref = std::string("dsk-") + c.what});
    }
    for (const auto& [path, fault] : c.faults) {
      // The table gives only paths. Sales are posted and everything else in it is fetched, so the
      // method follows from the path.
      cloud_.add_fault(std::string_view(path) == "/pos/sales" ? "POST" : "GET", path, fault);
    }
    (void)backup_wakes_->drain();
    ASSERT_TRUE(pass().has_value());
    // The channel was drained just before the pass, so the count belongs to this pass.
    EXPECT_EQ(backup_wakes_->drain(), c.woken ? 1u : 0u);
  }
}

TEST_F(SyncPass, AStoreFailureAfterRowsChangedStillWakesTheBackup) {
  queue_sale(*db().lock(), {.client_ref = "dsk-1"});
  queue_sale(*db().lock(), {.client_ref = "dsk-2"});
  // Only the receipt write of dsk-2 aborts. The row queued before it can be settled first, which
  // leaves a changed store behind a pass that ends in an error.
  test::exec_ok(*db().lock(),
                "CREATE TRIGGER boom BEFORE UPDATE OF receipt_no ON sales"
                " WHEN NEW.client_ref = 'dsk-2' BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
  testing::LogCapture log;
  auto report = pass();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->error, "local database: disk on fire");
  EXPECT_EQ(report->push.pushed, 0u) << "the report carries only the error";
  // The report shows 0 pushed here, so the wake cannot be decided from the report's counts.
  EXPECT_EQ(backup_wakes_->drain(), 1u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "warning qzt_desktop_lib: sync: local database: disk on fire"});
}

TEST_F(SyncPass, ASessionSignedInDuringTheCheckSendsItsRowsWithItsOwnToken) {
  const std::string other_token = cloud_.issue_token();
  // Held before the pass, since db() would lead to the other store once the session is swapped.
  SharedDb first_db = db();
  SharedDb other_db = testing::migrated_memory_store();
  queue_sale(*first_db.lock(), {.client_ref = "dsk-first"});
  queue_sale(*other_db.lock(), {.client_ref = "dsk-other"});
  // The handler runs while the pass waits for its answer, so the swap falls exactly between
  // sending the check and starting the run.
  cloud_.route("GET", "/auth/me", [&](const fake::Request&) {
    // Signed out and signed in again while the check is under way.
    set_session(state(), CurrentSession(cloud_.base_url(), User{"usr_7f3a", {}, {}, {}},
                                        other_token, testing::cloud_business(), other_db));
    return fake::Reply::json(200, cloud_.session_json());
  });
  auto report = pass();
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->push.pushed, 1u);
  for (const auto& request : cloud_.requests()) {
    // The check left with the first session's token, so only the requests after it must carry the
    // new one.
    if (request.path == "/auth/me") continue;
    EXPECT_EQ(request.bearer_token(), other_token) << request.path;
  }
  EXPECT_EQ(text_of(*other_db.lock(), "SELECT status FROM outbox"), "synced");
  EXPECT_EQ(text_of(*first_db.lock(), "SELECT status FROM outbox"), "queued");
}

// The user signs out while a request of the pass hangs on a server that
// answers late, and another user signs in: the old pass gives the sync lock
// up at once, not when the request ends, and leaves the old store as it was.
TEST_F(SyncPass, APassWhoseSessionEndedGivesTheLockUpAtItsNextStep) {
  SharedDb first_db = db();
  queue_sale(*first_db.lock(), {.client_ref = "dsk-first"});
  // The answer takes 15 s, which is within the 30 s limit, so the first pass cannot be freed by a
  // timeout of its own. With times at 1 the delay applies to one request.
  fake::Fault late = Fault::slow(std::chrono::seconds(15));
  late.times = 1;
  cloud_.add_fault("POST", "/pos/sales", late);
  const api::Timeouts program_timeouts{};  // the program's: 30 s for an exchange
  auto first = std::async(std::launch::async, [&] { return pass(program_timeouts); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Signing out must wait until the sale has reached the server, when the first pass is surely in
  // the middle of a request. The deadline keeps a pass that never sends from hanging the test.
  while (requests_to("/pos/sales") == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(requests_to("/pos/sales"), 1u);

  set_session(state(), std::nullopt);
  // The same user id and token are used again and only the session and its store are new, so
  // comparing those two values would not tell the old pass that its session ended.
  sign_in();
  const auto asked = std::chrono::steady_clock::now();
  auto second = pass(program_timeouts);
  const auto waited = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_TRUE(second->pulled);
  // Far below the 15 s delay: a second pass that had waited for the late answer would exceed it.
  EXPECT_LT(waited, std::chrono::seconds(4))
      << "waited " << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
      << " ms";

  // Waits for the old pass to finish, so its store is read only after its last possible write.
  auto ended = first.get();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error(), "You're signed out.");
  Db& old = *first_db.lock();
  // The coalesce is needed because joining text with a NULL error would make the whole result
  // NULL.
  EXPECT_EQ(text_of(old,
                    "SELECT status || ' ' || attempts || ' ' || coalesce(error, '-')"
                    " FROM outbox"),
            "queued 0 -");
  EXPECT_EQ(scalar(old, "SELECT count(*) FROM meta WHERE key = 'last_sync_at'"), 0);
  EXPECT_EQ(scalar(old, "SELECT count(*) FROM sync_log"), 0);
}

}  // namespace
}  // namespace qzt
