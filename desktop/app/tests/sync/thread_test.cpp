// The sync thread: a pass per burst of wakes and per interval while signed
// in, the event after each pass, a failed pass logged; and `sync_now`, which
// never runs beside the thread's pass.
#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/app_doubles.h"
#include "sync/sync_fixture.h"

namespace qzt {
namespace {

using namespace std::chrono_literals;
using test::queue_sale;

// Runs the sync thread against the fake cloud and watches it from outside, through the requests
// received, the "session" events and the captured log. A wake or the interval starts a pass and
// the event follows it, so waiting for an event count is how a test knows that a pass has ended.
// The gate holds a session check at the server to freeze a pass midway. Starting the thread hands
// over the fixture's wake channel, so a test can do it once.
class SyncThread : public testing::SyncFixture {};

TEST_F(SyncThread, TenWakesDuringAPassGiveOneMorePass) {
  gate_auth_me();
  // The default interval is an hour, so only wakes start passes here.
  start_thread();
  wake_sync(state());
  // Without this wait the later wakes could merge with the first one, and a single pass would
  // serve them all.
  ASSERT_TRUE(gate_.wait_arrived(1));
  for (int i = 0; i < 10; ++i) wake_sync(state());
  gate_.open();
  ASSERT_TRUE(wait_for_session_events(2));
  std::this_thread::sleep_for(300ms);  // room for passes that should not come
  // One pass for the first wake and one for the ten that came during it.
  EXPECT_EQ(requests_to("/auth/me"), 2u);
  EXPECT_EQ(session_events(), 2u);
}

TEST_F(SyncThread, WithoutWakesASessionIsSyncedEveryInterval) {
  start_thread(50ms);
  ASSERT_TRUE(wait_for_session_events(3));
  // At least 3, since another pass may have begun between the third event and this count.
  EXPECT_GE(requests_to("/auth/me"), 3u);
}

TEST_F(SyncThread, SignedOutNothingIsSentAndNoEventWhileSyncNowStillSendsOne) {
  set_session(state(), std::nullopt);
  // At 20 ms the interval runs out about 15 times during the sleep below, so both the timer and
  // the wakes are shown to stay silent.
  start_thread(20ms);
  for (int i = 0; i < 3; ++i) wake_sync(state());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(cloud_.request_count(), 0u);
  EXPECT_EQ(session_events(), 0u);

  auto answer = call("sync_now");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "You're signed out.");
  // The command sends its event even when the pass fails. The thread sent none, so the total is 1.
  EXPECT_EQ(session_events(), 1u);
  EXPECT_EQ(cloud_.request_count(), 0u);
}

TEST_F(SyncThread, AFailedPassIsLoggedAndTheEventStillFollows) {
  testing::LogCapture log;
  cloud_.set_active_business(std::nullopt);
  start_thread();
  wake_sync(state());
  ASSERT_TRUE(wait_for_session_events(1));
  // Revoked only after the first event, so the first pass fails for the missing business and the
  // second for the session.
  cloud_.revoke_token(token_);
  wake_sync(state());
  ASSERT_TRUE(wait_for_session_events(2));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "warning qzt_desktop_lib: sync: Pick a business first.",
                std::string("warning qzt_desktop_lib: sync: ") + kSessionRefusedText}));
  auto status = nlohmann::json::parse(shell_.events_named("session").back().payload_json);
  EXPECT_EQ(status["auth_expired"], true);
}

// Passes that meet the same ended session log its end once; a session that
// came back and ended again is logged again.
TEST_F(SyncThread, ASessionsEndIsLoggedOncePerEndNotEveryPass) {
  testing::LogCapture log;
  fake::Fault refused = fake::Fault::revoked();
  // One refusal for each of the three passes below. The fourth check is then answered normally.
  refused.times = 3;
  cloud_.add_fault("GET", "/auth/me", refused);
  start_thread();
  const std::string ended = std::string("warning qzt_desktop_lib: sync: ") + kSessionRefusedText;
  for (std::size_t pass = 1; pass <= 3; ++pass) {
    wake_sync(state());
    // Waiting inside the loop keeps the wakes apart; sent together they could merge into fewer
    // passes.
    ASSERT_TRUE(wait_for_session_events(pass));
  }
  EXPECT_EQ(log.lines(), std::vector<std::string>{ended});
  EXPECT_TRUE(current_session(state())->auth_expired);

  wake_sync(state());  // answered: the session is back
  ASSERT_TRUE(wait_for_session_events(4));
  EXPECT_FALSE(current_session(state())->auth_expired);
  // The answered check cleared the expired mark, so this refusal is a new end and adds a second
  // log line.
  cloud_.add_fault("GET", "/auth/me", fake::Fault::revoked());
  wake_sync(state());
  ASSERT_TRUE(wait_for_session_events(5));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{ended, ended}));
}

TEST_F(SyncThread, AReportWithAnErrorIsNotLoggedButReachesTheStatus) {
  testing::LogCapture log;
  queue_sale(*db().lock(), {.client_ref = "dsk-1"});
  cloud_.add_fault("POST", "/pos/sales",
                   fake::Fault::answer(fake::Reply::json(503, {{"detail", "Try later"}})));
  start_thread();
  wake_sync(state());
  ASSERT_TRUE(wait_for_session_events(1));
  // A busy server stops the push but still yields a report. Its error reaches the user through the
  // status, and the row stays queued for a later pass.
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
  auto status = nlohmann::json::parse(shell_.events_named("session").back().payload_json);
  EXPECT_EQ(status["last_sync_error"], "Try later");
  EXPECT_EQ(status["queue"]["queued"], 1);
}

TEST_F(SyncThread, SyncNowWaitsForTheThreadsPassAndNeverRunsBesideIt) {
  gate_auth_me();
  start_thread();
  wake_sync(state());
  ASSERT_TRUE(gate_.wait_arrived(1));
  // Invoked asynchronously because the command blocks until the thread's pass is over, and that
  // pass waits for the gate this test opens later.
  auto now = shell_.invoke_async("main", "sync_now", "{}");
  EXPECT_EQ(now.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(requests_to("/auth/me"), 1u) << "sync_now's pass has not begun";
  gate_.open();
  ASSERT_EQ(now.wait_for(30s), std::future_status::ready);
  auto answer = now.get();
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(cloud_.max_concurrent_requests(), 1u);
  // The command runs a pass of its own after waiting instead of taking over the thread's result,
  // hence a second check.
  EXPECT_EQ(requests_to("/auth/me"), 2u);
}

TEST_F(SyncThread, SyncNowAnswersTheReportAfterTheEvent) {
  queue_sale(*db().lock(), {.client_ref = "dsk-1"});
  auto answer = call("sync_now");
  ASSERT_TRUE(answer.ok) << answer.text;
  auto report = nlohmann::json::parse(answer.text);
  EXPECT_EQ(report["push"]["pushed"], 1);
  EXPECT_EQ(report["pulled"], true);
  // Looks at the raw text, since the parsed object no longer shows that push was written first.
  EXPECT_EQ(answer.text.substr(0, 8), R"({"push":)");
  auto events = shell_.events_named("session");
  // No thread was started, so this one event comes from the command.
  ASSERT_EQ(events.size(), 1u);
  auto status = nlohmann::json::parse(events[0].payload_json);
  EXPECT_EQ(status["last_sync_at"], report["at"]);
  EXPECT_EQ(status["catalog_ready"], true);
  EXPECT_EQ(backup_wakes_->drain(), 1u);
}

// Thread creation fails once the address space has no room for a stack.
void spawn_without_room(App& app) {
  // The death test matches what is written to stderr, so the log must go there. The sink, the
  // logger and the channel are set up before the limit leaves little memory for them.
  add_log_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
  (void)logger();
  auto [sender, receiver] = make_wake_channel();
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  // The first number in statm is the process's address space in pages. With 50000 pages of 4096
  // bytes the limit is 204800000 + 1048576 = 205848576 bytes, which leaves 1 MiB, too little for a
  // usual thread stack.
  const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (1 << 20);
  rlimit rl{limit, limit};
  ::setrlimit(RLIMIT_AS, &rl);
  spawn_sync_thread(app, std::move(receiver));
}

TEST(SyncThreadDeathTest, AThreadThatCannotStartEndsTheProcess) {
  // This style runs the test binary afresh for the child instead of continuing from a bare fork,
  // which matters where other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  platform::HeadlessShell shell;
  testing::AppDoubles doubles;
  App app(shell, std::filesystem::temp_directory_path(), doubles.keyring, doubles.launcher,
          doubles.print_queues);
  // The statement runs in the child process, so the memory limit does not reach the remaining
  // tests.
  EXPECT_DEATH(spawn_without_room(app), R"(\[error\] spawn the sync thread: )");
}

}  // namespace
}  // namespace qzt
