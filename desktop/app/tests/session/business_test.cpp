// The business list and the switch against the fake cloud server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/client.h"
#include "app/commands.h"
#include "app/dispatcher.h"
#include "db/meta.h"
#include "fake_cloud.h"
#include "support/app_fixture.h"
#include "support/http_environment.h"
#include "support/schema_store.h"

namespace qzt {
namespace {

using fake::FakeCloud;
using fake::Reply;

// Records, at each event, the wakes already sent.
class WakeShell : public platform::HeadlessShell {
 public:
  // Draining at the event itself shows what came before it: "sync 1, backup 1" means that one wake
  // of each kind was already waiting, while an event sent too early would record zeros. Draining
  // also uses the wakes up, so a later drain counts just what came after. Both receivers must be
  // in place before the first event, as they are dereferenced unchecked.
  platform::ShellError emit(std::string_view event, std::string_view payload) override {
    {
      std::lock_guard lock(mutex);
      seen.push_back(std::string(event) + " after sync " + std::to_string(sync->drain()) +
                     ", backup " + std::to_string(backup->drain()));
    }
    // Passed on after the lock is released, so the base class still records the event for
    // events_named() and the mutex is not held during that call.
    return HeadlessShell::emit(event, payload);
  }
  std::optional<WakeReceiver> sync, backup;
  std::mutex mutex;
  std::vector<std::string> seen;
};

// Must equal, field by field, what the fake cloud's /auth/me gives for biz_1: a test switches to
// biz_1 and compares the session's business with this.
ActiveBusiness corner_shop() {
  return ActiveBusiness{"biz_1", "Corner Shop",    "retail", "UG",
                        "UGX",   "Africa/Kampala", "owner",  {"pos", "books"}};
}

// Runs the commands through a headless shell against a fake cloud, with a fresh token and a
// signed-in session on biz_1 for each test. The shell and the doubles are declared before the app,
// which takes them in its constructor, so they are built first and destroyed last.
class Businesses : public ::testing::Test {
 protected:
  Businesses()
      : app_(shell_, "/tmp/qzt-app-tests", doubles_.keyring, doubles_.launcher,
             doubles_.print_queues) {
    register_commands(app_);
    shell_.set_invoke_handler(
        [this](const platform::Call& c, platform::Reply& r) { return invoke_handler(app_, c, r); });
    // Each channel is split: the app's state gets the sending end, which the commands wake, and
    // the shell keeps the receiving end, which the tests drain.
    auto [sync, sync_rx] = make_wake_channel();
    auto [backup, backup_rx] = make_wake_channel();
    set_sync_wake(app_.state(), std::move(sync));
    set_backup_wake(app_.state(), std::move(backup));
    shell_.sync.emplace(std::move(sync_rx));
    shell_.backup.emplace(std::move(backup_rx));
  }

  static void SetUpTestSuite() {
    testing::prepare_http_tests();
  }

  void SetUp() override {
    token_ = cloud_.issue_token();
    sign_in(token_);
  }

  // Puts a session straight into the app's state, with no request and no event. The store's handle
  // is copied to db_ before the session is moved away, so meta() and set_meta() work on the store
  // of the latest sign_in().
  void sign_in(std::optional<std::string> token, bool auth_expired = false) {
    CurrentSession session = testing::schema_session(cloud_.base_url(), token, corner_shop());
    session.auth_expired = auth_expired;
    db_ = session.db;
    set_session(app_.state(), std::move(session));
  }

  platform::HeadlessShell::Answer call(std::string_view command, std::string_view args = "{}") {
    return shell_.invoke("main", command, args);
  }
  platform::HeadlessShell::Answer switch_to(std::string_view id) {
    return call("switch_business", nlohmann::json{{"businessId", id}}.dump());
  }

  // The outer result tells whether the read worked, the inner one whether the key exists; a failed
  // read fails the test and then counts as a missing key.
  std::optional<std::string> meta(std::string_view key) {
    auto value = meta_get(*db_.lock(), key);
    EXPECT_TRUE(value.has_value());
    return value ? *value : std::nullopt;
  }
  void set_meta(std::string_view key, std::string_view value) {
    ASSERT_TRUE(meta_set(*db_.lock(), key, value).has_value());
  }

  // The requests as "METHOD /path" in the order the fake recorded them, so one comparison checks
  // both which calls were made and their sequence.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : cloud_.requests()) out.push_back(r.method + " " + r.path);
    return out;
  }

  // For use while signed in: the result is dereferenced even after the expectation fails. Tests
  // that expect a signed-out state ask current_session() themselves.
  CurrentSession session() {
    auto s = current_session(app_.state());
    EXPECT_TRUE(s.has_value());
    return *s;
  }

  FakeCloud cloud_;
  WakeShell shell_;
  testing::AppDoubles doubles_;
  App app_;
  std::string token_;
  SharedDb db_;
};

// ---- businesses

TEST_F(Businesses, ListsTheItemsInTheServersOrder) {
  // The order biz_9, biz_2, biz_5 is sorted neither by id nor by name, so any sorting on the way
  // would show. The unknown fields "total" and "extra" must be dropped, and a field that is null
  // or absent must come out as null.
  cloud_.answer(
      "GET", "/businesses",
      Reply::json(200,
                  {{"total", 3},
                   {"items",
                    {{{"id", "biz_9"},
                      {"name", "Zebra Crossing Cafe"},
                      {"base_currency", "KES"},
                      {"membership_role", "cashier"}},
                     {{"id", "biz_2"},
                      {"name", "Apple Stand"},
                      {"base_currency", nullptr},
                      {"extra", {1, 2}}},
                     {{"name", "Mango Mart"}, {"id", "biz_5"}, {"membership_role", "owner"}}}}}));
  auto answer = call("businesses");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(
      answer.text,
      R"([{"id":"biz_9","name":"Zebra Crossing Cafe","base_currency":"KES",)"
      R"("membership_role":"cashier"},)"
      R"({"id":"biz_2","name":"Apple Stand","base_currency":null,"membership_role":null},)"
      R"({"id":"biz_5","name":"Mango Mart","base_currency":null,"membership_role":"owner"}])");
  auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method + " " + requests[0].path, "GET /businesses");
  EXPECT_EQ(requests[0].bearer_token(), token_);
  // Nothing is woken, no event, nothing kept.
  EXPECT_TRUE(shell_.events().empty());
  EXPECT_EQ(shell_.sync->drain() + shell_.backup->drain(), 0u);

  // One business: an array of one.
  cloud_.answer("GET", "/businesses",
                Reply::json(200, {{"items", {{{"id", "b"}, {"name", "Only"}}}}}));
  EXPECT_EQ(call("businesses").text,
            R"([{"id":"b","name":"Only","base_currency":null,"membership_role":null}])");
}

TEST_F(Businesses, FailuresAreAnsweredAndNeverMarkTheTokenExpired) {
  struct Case {
    const char* what;
    Reply reply;
    // Empty when only the start of the message is fixed; the rest then describes what could not be
    // read.
    std::string text;
  } cases[] = {
      {"401", Reply::json(401, {{"detail", "Could not validate credentials"}}),
       "Could not validate credentials"},
      {"500 without JSON", Reply::text(500, "upstream exploded"), "upstream exploded"},
      {"not a page", Reply::json(200, {{"items", "many"}}), ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud_.answer("GET", "/businesses", c.reply);
    auto answer = call("businesses");
    EXPECT_FALSE(answer.ok);
    if (!c.text.empty()) {
      EXPECT_EQ(answer.text, c.text);
    } else {
      EXPECT_TRUE(answer.text.starts_with("the server sent something unexpected: ")) << answer.text;
    }
    // Even the 401 leaves the flag alone: this command reports the refusal and does not judge the
    // session.
    EXPECT_FALSE(session().auth_expired);
  }

  // Unreachable server.
  sign_in(token_);
  {
    // Changes a copy and puts it back, so the token and the store stay the same and only the
    // address differs.
    CurrentSession away = session();
    away.server_url = "http://127.0.0.1:1/v1";
    set_session(app_.state(), away);
  }
  auto unreachable = call("businesses");
  EXPECT_FALSE(unreachable.ok);
  EXPECT_TRUE(unreachable.text.starts_with("can't reach the server: ")) << unreachable.text;

  // Signed out: no request at all.
  set_session(app_.state(), std::nullopt);
  // Forgets the requests of the cases above, so the count of zero below speaks for the signed-out
  // calls alone.
  cloud_.clear_requests();
  // Both commands get the same arguments, so switch_business has its required key and fails for
  // being signed out, not for a missing argument.
  for (const char* command : {"businesses", "switch_business"}) {
    auto answer = call(command, R"({"businessId":"biz_2"})");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "You're signed out.") << command;
  }
  EXPECT_EQ(cloud_.request_count(), 0u);
  EXPECT_TRUE(shell_.seen.empty());
}

// ---- switch_business

TEST_F(Businesses, SwitchActivatesThenAsksAuthMeThenWakesAndTells) {
  auto answer = switch_to("biz_2");
  ASSERT_TRUE(answer.ok) << answer.text;

  // Activation first, with the id as given, then /auth/me; both with the token.
  EXPECT_EQ(paths(), (std::vector<std::string>{"POST /businesses/active", "GET /auth/me"}));
  auto requests = cloud_.requests();
  EXPECT_EQ(requests[0].json(), (nlohmann::json{{"business_id", "biz_2"}}));
  for (const auto& r : requests) EXPECT_EQ(r.bearer_token(), token_);
  EXPECT_EQ(cloud_.active_business_id(), "biz_2");

  // Only the business changed in the session.
  CurrentSession now = session();
  ASSERT_TRUE(now.business.has_value());
  EXPECT_EQ(now.business->id, "biz_2");
  // The request carried only an id, so the name can have come only from the server's answer.
  EXPECT_EQ(now.business->name, "Lakeside Bakery");
  EXPECT_EQ(now.token, token_);
  EXPECT_EQ(now.server_url, cloud_.base_url());
  EXPECT_EQ(now.user.id, "user-1");  // not replaced by /auth/me's user
  EXPECT_FALSE(now.auth_expired);

  // The stored session is the whole /auth/me answer.
  auto stored = meta("session_json");
  ASSERT_TRUE(stored.has_value());
  // The expected text goes through the same Session type and writer as the stored one, so field
  // order and fields the type doesn't know can't cause a difference.
  EXPECT_EQ(*stored, json::write(json::read<Session>(cloud_.session_json().dump()).value()));

  // The answer is the status after the switch; the event carries the same,
  // sent after both wakes.
  auto status = json::parse_value(answer.text).value();
  EXPECT_EQ(status["signed_in"], true);
  EXPECT_EQ(status["business"]["id"], "biz_2");
  EXPECT_EQ(status["catalog_ready"], false);
  EXPECT_EQ(shell_.seen, (std::vector<std::string>{"session after sync 1, backup 1"}));
  auto events = shell_.events_named("session");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload_json, answer.text);

  // The row's order: wake sync, wake backup, then the event.
  const CommandRow* row = app_.commands().find("switch_business");
  ASSERT_NE(row, nullptr);
  // The recorded event shows that both wakes came before it, but not which wake was first; the
  // order of the row's steps settles that.
  std::vector<Step> steps;
  for (const auto& a : row->after) steps.push_back(a.step);
  EXPECT_EQ(steps, (std::vector<Step>{Step::WakeSync, Step::WakeBackup, Step::EmitSession}));
}

// The argument names a business that neither answer mentions, so an id copied from it would show
// at once. When /auth/me gives no active business, the switch still succeeds: the session ends up
// with none, and the wakes and the event go out as usual.
TEST_F(Businesses, TheBusinessComesFromAuthMeNotTheArgument) {
  struct Case {
    const char* what;
    nlohmann::json active;  // /auth/me's active_business
    std::optional<std::string> expected_id;
  } cases[] = {
      {"another business", cloud_.businesses()[1], "biz_2"},
      {"none at all", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sign_in(token_);
    shell_.seen.clear();
    // A fixed 204 stands in for the activation, so the fake neither refuses the unknown id nor
    // changes its own active business.
    cloud_.answer("POST", "/businesses/active", Reply::empty(204));
    cloud_.answer("GET", "/auth/me",
                  Reply::json(200, {{"user", cloud_.user()}, {"active_business", c.active}}));
    auto answer = switch_to("biz_unknown");
    ASSERT_TRUE(answer.ok) << answer.text;
    auto business = session().business;
    EXPECT_EQ(business ? std::optional<std::string>(business->id) : std::nullopt, c.expected_id);
    auto status = json::parse_value(answer.text).value();
    EXPECT_EQ(status["catalog_ready"], false);
    if (!c.expected_id) {
      EXPECT_TRUE(status["business"].is_null());
    }
    // A missing entry becomes an empty text, which fails to parse and stops at the assertion below
    // instead of dereferencing nothing.
    auto stored = json::read<Session>(meta("session_json").value_or(""));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->active_business.has_value(), c.expected_id.has_value());
    EXPECT_EQ(shell_.seen, (std::vector<std::string>{"session after sync 1, backup 1"}));
  }
}

// Either call refused (401 among them): the text is the answer, nothing local
// changes, nothing is woken, and auth_expired stays as it was.
TEST_F(Businesses, AFailedSwitchLeavesTheSessionAsItWas) {
  struct Case {
    const char* what;
    const char* method;
    const char* path;
    Reply reply;
    std::string text;
    // The requests expected before the switch gives up: a refused activation must end it without
    // asking /auth/me.
    std::vector<std::string> sent;
  } cases[] = {
      {"activation 401",
       "POST",
       "/businesses/active",
       Reply::json(401, {{"detail", "Could not validate credentials"}}),
       "Could not validate credentials",
       {"POST /businesses/active"}},
      {"activation 404",
       "POST",
       "/businesses/active",
       Reply::json(404, {{"detail", "Business not found"}}),
       "Business not found",
       {"POST /businesses/active"}},
      {"auth/me 401 after activation",
       "GET",
       "/auth/me",
       Reply::json(401, {{"detail", "Session has been revoked"}}),
       "Session has been revoked",
       {"POST /businesses/active", "GET /auth/me"}},
      {"auth/me 503 after activation",
       "GET",
       "/auth/me",
       Reply::json(503, {{"detail", "Try again later"}}),
       "Try again later",
       {"POST /businesses/active", "GET /auth/me"}},
  };
  for (auto& c : cases) {
    // Starting from false shows that a 401 does not set the flag; starting from true shows that a
    // failure does not clear it.
    for (bool expired : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (expired ? ", auth expired" : ""));
      cloud_.reset_routes();
      // Set back on every turn, so the active business checked after the loop is the work of the
      // last case alone, where the activation passed and /auth/me gave 503.
      cloud_.set_active_business("biz_1");
      sign_in(token_, expired);
      // Written after sign_in(), which changes the store that db_ points to. The text is not a
      // valid session, so any rewrite by the switch would be noticed.
      set_meta("session_json", "the earlier session");
      cloud_.answer(c.method, c.path, c.reply);
      // Cleared last, just before the call, so that the paths and events compared below belong to
      // this switch only.
      cloud_.clear_requests();
      shell_.seen.clear();

      auto answer = switch_to("biz_2");
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.text, c.text);
      EXPECT_EQ(paths(), c.sent);
      CurrentSession now = session();
      EXPECT_EQ(now.business, corner_shop());
      EXPECT_EQ(now.auth_expired, expired);
      EXPECT_EQ(meta("session_json"), "the earlier session");
      EXPECT_TRUE(shell_.seen.empty());
      EXPECT_EQ(shell_.sync->drain() + shell_.backup->drain(), 0u);
    }
  }
  // When the activation went through and /auth/me failed, the server has
  // switched while the session has not.
  EXPECT_EQ(cloud_.active_business_id(), "biz_2");
}

TEST_F(Businesses, SwitchingToTheActiveOneOrWithAnExpiredFlag) {
  // The active business again: sent anyway, rewritten, woken and told.
  auto again = switch_to("biz_1");
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_EQ(paths(), (std::vector<std::string>{"POST /businesses/active", "GET /auth/me"}));
  EXPECT_EQ(session().business, corner_shop());
  EXPECT_TRUE(meta("session_json").has_value());
  EXPECT_EQ(shell_.seen, (std::vector<std::string>{"session after sync 1, backup 1"}));

  // Auth expired but the token works again: the switch goes through and the
  // flag stays until a sync pass clears it.
  sign_in(token_, true);
  auto switched = switch_to("biz_2");
  ASSERT_TRUE(switched.ok) << switched.text;
  EXPECT_EQ(json::parse_value(switched.text).value()["auth_expired"], true);
  EXPECT_TRUE(session().auth_expired);
  EXPECT_EQ(session().business->id, "biz_2");
}

// The status compares the catalog_business_id kept in the store with the session's business. The
// mark stays at biz_1 through both switches, so biz_2 gives false and the return to biz_1 gives
// true with no new sync.
TEST_F(Businesses, CatalogReadyOnlyWhenTheMirrorHoldsTheNewBusiness) {
  set_meta("catalog_business_id", "biz_1");
  auto to_b = switch_to("biz_2");
  ASSERT_TRUE(to_b.ok) << to_b.text;
  EXPECT_EQ(json::parse_value(to_b.text).value()["catalog_ready"], false);
  auto back = switch_to("biz_1");
  ASSERT_TRUE(back.ok) << back.text;
  EXPECT_EQ(json::parse_value(back.text).value()["catalog_ready"], true);
}

// A sign-out, or a sign-in of someone else, while the switch waits on the
// server: the new slot is left alone; the old store still gets its session.
TEST_F(Businesses, ASessionReplacedDuringTheSwitchIsLeftAlone) {
  struct Case {
    const char* what;
    bool sign_in_again;
  } cases[] = {{"signed out", false}, {"someone else signed in", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud_.reset_routes();
    sign_in(token_);
    // A handle of its own to the store the switch started with, for the check at the end of the
    // turn, after the session that held it has been replaced.
    SharedDb old_store = db_;
    std::optional<CurrentSession> replacement;
    // Signed in without a business and with another token, so a switch that wrote into the wrong
    // session would be seen by its business. Without this line the replacement is empty, which
    // means signed out.
    if (c.sign_in_again) replacement = testing::schema_session(cloud_.base_url(), "other", {});
    // The handler runs while the command is waiting for /auth/me, so the session is replaced after
    // the activation and before the answer can be applied. It refers to this turn's replacement,
    // which is why the routes are reset at the start of each turn.
    cloud_.route("GET", "/auth/me", [&](const fake::Request&) {
      set_session(app_.state(), replacement);
      return Reply::json(200, cloud_.session_json());
    });
    auto answer = switch_to("biz_2");
    ASSERT_TRUE(answer.ok) << answer.text;
    // The switch itself still succeeds, but its status describes whoever holds the slot now: no
    // business for the new user, or signed out.
    auto status = json::parse_value(answer.text).value();
    auto now = current_session(app_.state());
    if (c.sign_in_again) {
      ASSERT_TRUE(now.has_value());
      EXPECT_FALSE(now->business.has_value());
      EXPECT_EQ(now->token, "other");
      EXPECT_TRUE(status["business"].is_null());
    } else {
      EXPECT_FALSE(now.has_value());
      EXPECT_EQ(status["signed_in"], false);
    }
    EXPECT_TRUE(meta_get(*old_store.lock(), "session_json").value().has_value());
  }
}

}  // namespace
}  // namespace qzt
