// Sign-in and sign-out against the fake cloud server: what is written where
// and in which order, what each failure leaves behind, and the scheme rule.
#include "app/session/sign_in.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/session/credentials.h"
#include "build_config.h"
#include "db/meta.h"
#include "db/store.h"
#include "fake_cloud.h"
#include "http/url.h"
#include "stored_session.h"
#include "support/proxy_trap.h"
#include "support/session_fixture.h"

namespace qzt {
namespace {

using fake::FakeCloud;
using platform::KeyringError;
using testing::LogCapture;
using testing::migrated_memory_store;
using testing::mode_of;
using testing::read_file;
using testing::write_file;

constexpr char kUserId[] = "usr_7f3a";
constexpr char kStoreName[] = "qzt-usr7f3a.db";

// ---- the address

// Plain http goes to the same hosts whether it is the server address or one
// of the interface's own requests: localhost and 127.0.0.1, nothing else.
TEST(SchemeRule, PlainHttpReachesTheSameHostsAsTheInterfacesRequests) {
  for (const char* address :
       {"http://localhost", "http://localhost:8080/v1", "http://127.0.0.1", "http://127.0.0.1:9/v1",
        "http://[::1]:8080", "http://[::1]", "http://127.0.0.2", "http://localhost.evil.example",
        "http://example.com"}) {
    auto url = http::parse_url(address);
    ASSERT_TRUE(url.has_value()) << address;
    EXPECT_EQ(check_server_address(address).has_value(),
              http::check_interface_url(url->get(), {}).has_value())
        << address;
  }
}

TEST(SchemeRule, HttpsOrPlainHttpToThisComputerWithoutUserInfo) {
  struct Case {
    const char* address;
    bool allowed;
  } cases[] = {
      {"https://api.example/v1", true},
      {"https://h", true},
      {"https://api.example:8443/v1/x", true},
      {"http://localhost", true},
      {"http://localhost:8080", true},
      {"http://localhost/v1", true},
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:9/v1", true},
      // other hosts over plain http, also those that merely begin alike
      {"http://example.com", false},
      {"http://localhost.evil.example", false},
      {"http://localhostx:80", false},
      {"http://127.0.0.1.nip.io/v1", false},
      {"http://127.0.0.10", false},
      {"http://[::1]:8080", false},
      {"http://0x7f.1/v1", false},
      // the scheme in capitals, other schemes, too short, no host
      {"HTTPS://api.example", false},
      {"Https://api.example", false},
      {"HTTP://localhost", false},
      {"ftp://api.example", false},
      {"ws://localhost", false},
      {"https:/api.example", false},
      {"http:/localhost", false},
      {"https:/", false},
      {"https://", false},
      {"", false},
      {"localhost", false},
      // user-info: another host hides behind it, or credentials would be sent
      {"http://127.0.0.1:80@evil.example/v1", false},
      {"http://localhost@evil.example", false},
      {"http://localhost:pw@127.0.0.1/v1", false},
      {"http://127.0.0.1@127.0.0.1/v1", false},
      {"https://user@api.example/v1", false},
      {"https://user:secret@api.example/v1", false},
      {"https://:@api.example/v1", false},
      {"http://localhost\\@evil.example", false},
      // what the parser would read differently from the text
      {"https://api.example/v1 x", false},
      {"https://api.example/\x01", false},
      {"http://localhost:99999", false},
      // a query or a fragment: the request paths would follow it, not the path
      {"http://localhost:8080#@evil.example", false},
      {"https://api.example/v1?x", false},
      {"https://api.example/v1?", false},
      {"https://api.example/v1#", false},
      {"http://127.0.0.1:9/v1?next=/x", false},
      {"https://api.example#/v1", false},
  };
  for (const auto& c : cases) {
    auto checked = check_server_address(c.address);
    EXPECT_EQ(checked.has_value(), c.allowed) << c.address;
    if (!checked) {
      EXPECT_EQ(checked.error(), kServerAddressText);
    }
  }
  EXPECT_FALSE(check_server_address(std::string("https://a.example\0@b", 21)).has_value());
  // The refusal says where plain http may go.
  EXPECT_EQ(std::string(kServerAddressText),
            "The server address must start with https://, or with http:// for this computer "
            "(localhost or 127.0.0.1)");
}

class SignIn : public testing::SessionFixture {
 protected:
  std::string args(std::string_view email, std::string_view password,
                   std::optional<std::string> server) {
    nlohmann::json a = {{"email", email}, {"password", password}};
    if (server) a["serverUrl"] = *server;
    return a.dump();
  }
  platform::HeadlessShell::Answer sign_in(std::optional<std::string> server = std::nullopt,
                                          std::string_view password = FakeCloud::kPassword) {
    if (!server) server = cloud.base_url();
    return call("sign_in", args(FakeCloud::kEmail, password, server));
  }

  std::filesystem::path store_path() const { return data_dir() / kStoreName; }
  bool store_open() const { return std::filesystem::exists(store_path().string() + "-wal"); }

  // The stored session_json of the user's store, opened with its stored key.
  std::optional<std::string> stored_session_json() {
    auto key = keyring_->entry(std::string("dbkey:") + kUserId);
    if (!key) return std::nullopt;
    auto db = open_db(store_path(), *key);
    if (!db) return "error: " + db_error_text(db.error());
    return meta_get(*db, "session_json").value_or(std::nullopt);
  }

  std::string expected_config(const std::string& server, const char* user) {
    return "{\n  \"server_url\": \"" + server +
           "\",\n  \"user_id\": " + (user ? "\"" + std::string(user) + "\"" : std::string("null")) +
           "\n}";
  }

  // The tokens the fake handed out, from its log of answers seen by /auth/me.
  std::vector<std::string> bearer_tokens() const {
    std::vector<std::string> out;
    for (const auto& r : cloud.requests()) {
      if (auto t = r.bearer_token()) out.push_back(*t);
    }
    return out;
  }

  void TearDown() override {
    // Neither the password nor any token reaches a log line.
    for (const auto& line : log_.lines()) {
      EXPECT_EQ(line.find(FakeCloud::kPassword), std::string::npos) << line;
      EXPECT_EQ(line.find("fake-token-"), std::string::npos) << line;
    }
  }

  FakeCloud cloud;
  LogCapture log_;
};

TEST_F(SignIn, WritesKeyStoreTokenConfigAndSessionInOrderThenWakesWakesAndSends) {
  // LoginOut's user is not the one that counts: /auth/me's is.
  cloud.route("POST", "/auth/login-email", [&](const fake::Request&) {
    return fake::Reply::json(
        200, {{"access_token", cloud.issue_token()}, {"user", {{"id", "someone-else"}}}});
  });
  struct Seen {
    std::string call;
    bool store_file, config_file;
  };
  std::vector<Seen> seen;
  keyring_->observe([&](const std::string& c) {
    seen.push_back(
        {c, std::filesystem::exists(store_path()), std::filesystem::exists(config_path())});
  });
  struct AtEvent {
    uint64_t sync, backup;
    std::string payload;
    bool signed_in;
  };
  std::vector<AtEvent> at_event;
  shell_.on_emit([&](std::string_view, std::string_view payload) {
    at_event.push_back({sync_wakes_->drain(), backup_wakes_->drain(), std::string(payload),
                        current_session(state()).has_value()});
  });

  auto answer = sign_in("  " + cloud.base_url() + "// \t");
  ASSERT_TRUE(answer.ok) << answer.text;

  // What went to the server: the login without a token, then /auth/me with it.
  auto sent = cloud.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method + " " + sent[0].target, "POST /v1/auth/login-email");
  EXPECT_FALSE(sent[0].header("Authorization").has_value());
  EXPECT_EQ(sent[1].method + " " + sent[1].target, "GET /v1/auth/me");
  const std::string token = sent[1].bearer_token().value_or("");
  EXPECT_TRUE(token.starts_with("fake-token-"));

  // The key before the file, the token after the store and before config.json.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].call, "get dbkey:usr_7f3a");
  EXPECT_EQ(seen[1].call, "set dbkey:usr_7f3a");
  EXPECT_FALSE(seen[1].store_file);
  EXPECT_EQ(seen[2].call, "set token:usr_7f3a");
  EXPECT_TRUE(seen[2].store_file);
  EXPECT_FALSE(seen[2].config_file);

  EXPECT_EQ(keyring_->entry("token:usr_7f3a"), token);
  EXPECT_EQ(keyring_->entries().size(), 2u);
  EXPECT_EQ(read_file(config_path()), expected_config(cloud.base_url(), kUserId));
  EXPECT_EQ(mode_of(config_path()), 0600);
  EXPECT_EQ(mode_of(store_path()), 0600);

  auto session = current_session(state());
  ASSERT_TRUE(session.has_value());
  auto me = json::read<Session>(cloud.session_json().dump()).value();
  EXPECT_EQ(session->server_url, cloud.base_url());
  EXPECT_EQ(session->user, me.user);
  EXPECT_EQ(session->business, me.active_business);
  EXPECT_EQ(session->token, token);
  EXPECT_FALSE(session->auth_expired);
  {
    auto store = session->db.lock();
    EXPECT_EQ(meta_get(*store, "session_json").value(), json::write(me));
  }

  // The answer is the status; the event carries it after both wakes.
  EXPECT_EQ(answer.text, json::write(session_status(state())));
  ASSERT_EQ(at_event.size(), 1u);
  EXPECT_EQ(at_event[0].sync, 1u);
  EXPECT_EQ(at_event[0].backup, 1u);
  EXPECT_TRUE(at_event[0].signed_in);
  EXPECT_EQ(at_event[0].payload, answer.text);
  EXPECT_EQ(shell_.events_named("session").size(), 1u);
}

TEST_F(SignIn, TheAddressIsTrimmedOrDefaultedBeforeTheSchemeRule) {
  struct Case {
    std::optional<std::string> typed;
    std::string expected;
  } cases[] = {
      {" https://a.example/v1// ", "https://a.example/v1"},
      {"\xe3\x80\x80https://a.example/x/y/\n", "https://a.example/x/y"},
      {"https://a.example//v1", "https://a.example//v1"},
      {"///", build::kDefaultApiBase},
      {" \t\xc2\xa0 ", build::kDefaultApiBase},
      {"", build::kDefaultApiBase},
      {std::nullopt, build::kDefaultApiBase},
  };
  for (const auto& c : cases) EXPECT_EQ(sign_in_address(state(), c.typed), c.expected);
  // The default of config.json comes as it is, trailing "/" and all.
  write_file(config_path(), R"({"server_url":"https://b.example/v1/ "})");
  EXPECT_EQ(sign_in_address(state(), "/"), "https://b.example/v1/ ");
  set_session(state(), CurrentSession("https://c.example/v1", User{"u", {}, {}, {}}, {}, {},
                                      migrated_memory_store()));
  EXPECT_EQ(sign_in_address(state(), std::nullopt), "https://c.example/v1");
}

TEST_F(SignIn, ARefusedAddressSendsNothing) {
  const std::string port = std::to_string(cloud.port());
  // With user-info the host is 127.0.0.1 itself here, so a request would
  // reach the fake server if the rule let it through.
  for (const std::string& address : std::vector<std::string>{
           "http://localhost:" + port + "@127.0.0.1:" + port + "/v1",
           "http://127.0.0.1:" + port + "@localhost:" + port + "/v1", "ftp://127.0.0.1:" + port,
           "HTTP://127.0.0.1:" + port + "/v1", "http://a",
           // would send the login to "/" or under "/v1?x"
           "http://localhost:" + port + "#@evil.example", "http://127.0.0.1:" + port + "/v1?x",
           "http://127.0.0.1:" + port + "/v1#"}) {
    auto answer = sign_in(address);
    EXPECT_FALSE(answer.ok) << address;
    EXPECT_EQ(answer.text, kServerAddressText) << address;
  }
  // No address typed and config.json names a plain http server elsewhere.
  write_file(config_path(), R"({"server_url":"http://api.example/v1","user_id":null})");
  EXPECT_EQ(call("sign_in", args(FakeCloud::kEmail, FakeCloud::kPassword, std::nullopt)).text,
            kServerAddressText);
  EXPECT_EQ(call("sign_in", args("a@b", "pw", std::nullopt)).text, kServerAddressText);
  EXPECT_EQ(cloud.request_count(), 0u);
  EXPECT_TRUE(keyring_->calls().empty());
  EXPECT_EQ(read_file(config_path()), R"({"server_url":"http://api.example/v1","user_id":null})");
  EXPECT_TRUE(shell_.events().empty());
}

// A local sign-in sends the password and then the token in the clear; a
// proxy named in the environment must see neither, nor answer in the
// server's place.
TEST_F(SignIn, AProxyFromTheEnvironmentSeesNothingOfALocalSignIn) {
  test::ProxyTrap trap;
  const std::string port = std::to_string(cloud.port());
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> variables;
    std::string address;
  } cases[] = {
      {"http_proxy and ALL_PROXY",
       {{"http_proxy", trap.url()}, {"ALL_PROXY", trap.url()}},
       "http://127.0.0.1:" + port + "/v1"},
      {"all_proxy", {{"all_proxy", trap.url()}}, "http://localhost:" + port + "/v1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.clear_requests();
    test::ProxyVariables set(c.variables);
    auto answer = sign_in(c.address);
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(current_session(state())->server_url, c.address);
    EXPECT_EQ(cloud.request_count(), 2u) << "the login and /auth/me reached the server";
    EXPECT_EQ(trap.received(), std::vector<std::string>{});
  }
}

TEST_F(SignIn, ArgumentsAreDecodedBeforeAnyWork) {
  auto missing = call("sign_in", R"({"email":"a@b"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("`password`"), std::string::npos) << missing.text;
  EXPECT_NE(missing.text.find("`sign_in`"), std::string::npos) << missing.text;
  EXPECT_EQ(cloud.request_count(), 0u);
  // Without serverUrl (or with null) the address of config.json is used.
  write_file(config_path(), R"({"server_url":")" + cloud.base_url() + R"("})");
  auto defaulted = call("sign_in", args(FakeCloud::kEmail, FakeCloud::kPassword, std::nullopt));
  ASSERT_TRUE(defaulted.ok) << defaulted.text;
  auto nulled =
      call("sign_in", R"({"email":")" + std::string(FakeCloud::kEmail) + R"(","password":")" +
                          FakeCloud::kPassword + R"(","serverUrl":null})");
  ASSERT_TRUE(nulled.ok) << nulled.text;
  EXPECT_EQ(current_session(state())->server_url, cloud.base_url());
}

// Everything the failures before the store leave: nothing at all.
class SignInFailure : public SignIn {
 protected:
  void expect_nothing_changed(const platform::HeadlessShell::Answer& answer,
                              const std::string& text) {
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, text);
    EXPECT_FALSE(current_session(state()).has_value());
    EXPECT_FALSE(std::filesystem::exists(config_path()));
    EXPECT_FALSE(std::filesystem::exists(store_path()));
    EXPECT_TRUE(keyring_->entries().empty());
    EXPECT_TRUE(shell_.events().empty());
    EXPECT_EQ(sync_wakes_->drain(), 0u);
    EXPECT_EQ(backup_wakes_->drain(), 0u);
  }
};

TEST_F(SignInFailure, AWrongPasswordChangesNothing) {
  expect_nothing_changed(sign_in(std::nullopt, "wrong"), "Incorrect email or password");
  EXPECT_EQ(cloud.request_count(), 1u);
}

TEST_F(SignInFailure, AnUnreachableServerChangesNothing) {
  std::string closed;
  {
    FakeCloud gone;
    closed = gone.base_url();
  }
  expect_nothing_changed(sign_in(closed), "can't reach the server: no connection (tried " +
                                              closed + ")");
}

// An address without the API's version reaches the server but none of its
// paths: the answer names the address and what it lacks.
TEST_F(SignInFailure, ALoginTheServerDoesNotKnowNamesTheAddressAndTheVersion) {
  const std::string version = ": the API's address ends with its version (\u2026/v1)";
  cloud.answer("POST", "/x/auth/login-email", fake::Reply::text(404, "no such page"));
  struct Case {
    std::string address;
    std::string text;
  } cases[] = {
      {cloud.origin(), "Not Found (tried " + cloud.origin() + ")" + version},
      {cloud.origin() + "/api/", "Not Found (tried " + cloud.origin() + "/api)" + version},
      {cloud.origin() + "/v1/x", "no such page (tried " + cloud.origin() + "/v1/x)" + version},
      // with its version, but still not found: the address alone
      {cloud.origin() + "/v2", "Not Found (tried " + cloud.origin() + "/v2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    expect_nothing_changed(sign_in(c.address), c.text);
  }
  // Other refusals are the server's text alone.
  expect_nothing_changed(sign_in(std::nullopt, "wrong"), "Incorrect email or password");
}

TEST_F(SignInFailure, ARefusedMeDiscardsTheToken) {
  cloud.answer("GET", "/auth/me", fake::Reply::json(503, {{"detail", "Try again later"}}));
  expect_nothing_changed(sign_in(), "Try again later");
  cloud.answer("GET", "/auth/me", fake::Reply::text(200, "<html>"));
  auto answer = sign_in();
  EXPECT_TRUE(answer.text.starts_with("the server sent something unexpected: ")) << answer.text;
  EXPECT_FALSE(std::filesystem::exists(store_path()));
}

TEST_F(SignInFailure, TheStoreThatWillNotOpen) {
  keyring_->fail("get", "dbkey:", {KeyringError::Kind::Failure, "no D-Bus session"});
  expect_nothing_changed(sign_in(), "couldn't read from the system keyring: no D-Bus session");
  keyring_->heal();
  keyring_->fail("set", "dbkey:", {KeyringError::Kind::Unavailable, "no collection"});
  expect_nothing_changed(sign_in(), "the system keyring isn't available: no collection");
  keyring_->heal();
  // A file whose key is gone: refused, nothing written, the file untouched.
  write_file(store_path(), "not a database, but not ours to replace");
  auto answer = sign_in();
  EXPECT_EQ(answer.text, "The local data at " + store_path().string() +
                             " can't be unlocked: its key is missing from this computer's "
                             "keyring.");
  EXPECT_EQ(read_file(store_path()), "not a database, but not ours to replace");
  EXPECT_TRUE(keyring_->entries().empty());
  EXPECT_FALSE(std::filesystem::exists(config_path()));
  EXPECT_FALSE(current_session(state()).has_value());
}

TEST_F(SignInFailure, AUserIdTooLongForAFileNameLeavesNothingBehind) {
  nlohmann::json me = cloud.session_json();
  me["user"]["id"] = "usr_" + std::string(250, 'f');
  cloud.answer("GET", "/auth/me", fake::Reply::json(200, me));
  expect_nothing_changed(sign_in(),
                         "The user id from the server is too long to name its local data file "
                         "on this computer (at most 240 letters, digits and hyphens).");
  EXPECT_TRUE(std::filesystem::is_empty(data_dir()));
}

TEST_F(SignInFailure, ARefusedTokenLeavesConfigAndClosesTheStore) {
  write_file(config_path(), expected_config("https://old.example/v1", "previous-user"));
  keyring_->fail("set", "token:", {KeyringError::Kind::Failure, "prompt dismissed"});
  auto answer = sign_in();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "couldn't save to the system keyring: prompt dismissed");
  EXPECT_EQ(read_file(config_path()), expected_config("https://old.example/v1", "previous-user"));
  EXPECT_FALSE(keyring_->entry("token:usr_7f3a").has_value());
  EXPECT_TRUE(keyring_->entry("dbkey:usr_7f3a").has_value()) << "made with the new store";
  EXPECT_TRUE(std::filesystem::exists(store_path()));
  EXPECT_FALSE(store_open());
  EXPECT_EQ(stored_session_json(), std::nullopt);
  EXPECT_FALSE(current_session(state()).has_value());
  EXPECT_TRUE(shell_.events().empty());
}

TEST_F(SignInFailure, AFailedConfigWriteKeepsThePreviousSession) {
  set_session(state(), CurrentSession("https://old.example/v1", User{"previous-user", {}, {}, {}},
                                      std::string("old-token"), {}, migrated_memory_store()));
  std::filesystem::create_directory(config_path());
  auto answer = sign_in();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "couldn't save settings: Is a directory");
  EXPECT_EQ(current_session(state())->user.id, "previous-user");
  EXPECT_TRUE(keyring_->entry("token:usr_7f3a").has_value()) << "written before config.json";
  EXPECT_FALSE(store_open());
  EXPECT_EQ(stored_session_json(), std::nullopt);
  EXPECT_TRUE(shell_.events().empty());
  EXPECT_EQ(sync_wakes_->drain(), 0u);
}

TEST_F(SignInFailure, AFailedSessionJsonWriteIsDropped) {
  // The user's store exists with a trigger that refuses the session's row.
  const std::string key = new_db_key();
  keyring_->put("dbkey:usr_7f3a", key);
  {
    auto db = open_db(store_path(), key);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec("CREATE TRIGGER refuse BEFORE INSERT ON meta WHEN NEW.key = "
                         "'session_json' BEGIN SELECT RAISE(ABORT, 'refused'); END")
                    .has_value());
  }
  auto answer = sign_in();
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_TRUE(current_session(state()).has_value());
  EXPECT_EQ(read_file(config_path()), expected_config(cloud.base_url(), kUserId));
  {
    auto store = current_session(state())->db.lock();
    EXPECT_EQ(meta_get(*store, "session_json").value(), std::nullopt);
  }
  EXPECT_EQ(shell_.events_named("session").size(), 1u);
}

TEST_F(SignIn, SigningInAgainReplacesTheSessionAndKeepsTheStoreAndItsKey) {
  keyring_->put("token:previous-user", "old-token");
  set_session(state(), CurrentSession("https://old.example/v1", User{"previous-user", {}, {}, {}},
                                      std::string("old-token"), {}, migrated_memory_store()));
  ASSERT_TRUE(sign_in().ok);
  const std::string key = keyring_->entry("dbkey:usr_7f3a").value();
  const std::string first = keyring_->entry("token:usr_7f3a").value();
  EXPECT_EQ(keyring_->entry("token:previous-user"), "old-token") << "A's token stays";
  {
    auto store = current_session(state())->db.lock();
    ASSERT_TRUE(store->exec("INSERT INTO meta VALUES ('marker', 'kept')").has_value());
  }
  ASSERT_TRUE(sign_in().ok);
  EXPECT_EQ(keyring_->entry("dbkey:usr_7f3a"), key);
  const std::string second = keyring_->entry("token:usr_7f3a").value();
  EXPECT_NE(second, first);
  auto session = current_session(state());
  EXPECT_EQ(session->token, second);
  auto store = session->db.lock();
  EXPECT_EQ(meta_get(*store, "marker").value(), "kept");
}

// ---- sign-out

TEST_F(SignIn, SignOutForgetsTokenAndUserAndKeepsTheRest) {
  ASSERT_TRUE(sign_in().ok);
  const auto key = keyring_->entry("dbkey:usr_7f3a");
  std::optional<CurrentSession> held = current_session(state());  // a job still working
  shell_.clear_log();
  (void)sync_wakes_->drain();
  (void)backup_wakes_->drain();

  auto answer = call("sign_out");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "null");
  EXPECT_FALSE(current_session(state()).has_value());
  EXPECT_FALSE(keyring_->entry("token:usr_7f3a").has_value());
  EXPECT_EQ(keyring_->entry("dbkey:usr_7f3a"), key);
  EXPECT_EQ(read_file(config_path()), expected_config(cloud.base_url(), nullptr));
  EXPECT_TRUE(std::filesystem::exists(store_path()));
  // The event carries the signed-out status with the last address.
  auto events = shell_.events_named("session");
  ASSERT_EQ(events.size(), 1u);
  auto status = json::read<SessionStatus>(events[0].payload_json).value();
  EXPECT_FALSE(status.signed_in);
  EXPECT_EQ(status.server_url, cloud.base_url());
  EXPECT_EQ(sync_wakes_->drain(), 0u);
  EXPECT_EQ(backup_wakes_->drain(), 0u);
  // The copy still works on the old store until it goes; then the store closes.
  {
    auto store = held->db.lock();
    EXPECT_TRUE(meta_get(*store, "session_json").value().has_value());
  }
  EXPECT_TRUE(store_open());
  held.reset();
  EXPECT_FALSE(store_open());
}

TEST_F(SignIn, SignOutWhileSignedOutRewritesConfigAndSends) {
  write_file(config_path(), R"({"server_url":"https://b.example/v1","theme":1})");
  auto answer = call("sign_out");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(read_file(config_path()), expected_config("https://b.example/v1", nullptr));
  EXPECT_EQ(shell_.events_named("session").size(), 1u);
  EXPECT_TRUE(keyring_->calls().empty());
  std::filesystem::remove(config_path());
  ASSERT_TRUE(call("sign_out").ok);
  EXPECT_EQ(read_file(config_path()), "{\n  \"server_url\": null,\n  \"user_id\": null\n}");
}

TEST_F(SignIn, SignOutIgnoresAFailingCredentialStore) {
  ASSERT_TRUE(sign_in().ok);
  keyring_->fail("remove", "", {KeyringError::Kind::Failure, "locked"});
  EXPECT_TRUE(call("sign_out").ok);
  EXPECT_FALSE(current_session(state()).has_value());
  EXPECT_EQ(read_file(config_path()), expected_config(cloud.base_url(), nullptr));
}

// A credential store that fails keeps the token: the log says so (never with
// the token); an entry that cannot be formed holds none and says nothing.
TEST_F(SignIn, SignOutLogsATokenLeftInAFailingCredentialStore) {
  const struct {
    KeyringError::Kind kind;
    std::vector<std::string> logged;
  } cases[] = {
      {KeyringError::Kind::Failure,
       {"warning qzt_desktop_lib: sign-out: the token stays in the credential store: locked"}},
      {KeyringError::Kind::Unavailable, {}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(sign_in().ok);
    const std::string token = keyring_->entry("token:usr_7f3a").value();
    keyring_->fail("remove", "", {c.kind, "locked"});
    LogCapture log;
    ASSERT_TRUE(call("sign_out").ok);
    keyring_->heal();
    std::vector<std::string> sign_out_lines;
    for (const std::string& line : log.lines()) {
      EXPECT_EQ(line.find(token), std::string::npos) << line;
      if (line.find("sign-out") != std::string::npos) sign_out_lines.push_back(line);
    }
    EXPECT_EQ(sign_out_lines, c.logged);
    EXPECT_FALSE(current_session(state()).has_value());
  }
}

TEST_F(SignIn, AFailedConfigWriteAtSignOutKeepsTheSession) {
  ASSERT_TRUE(sign_in().ok);
  shell_.clear_log();
  std::filesystem::remove(config_path());
  std::filesystem::create_directory(config_path());
  auto answer = call("sign_out");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "couldn't save settings: Is a directory");
  EXPECT_TRUE(current_session(state()).has_value());
  EXPECT_FALSE(keyring_->entry("token:usr_7f3a").has_value()) << "already deleted";
  EXPECT_TRUE(shell_.events().empty());
}

TEST_F(SignIn, NoSecretInAnyFailureText) {
  const std::string password = FakeCloud::kPassword;
  ASSERT_TRUE(sign_in().ok);
  const std::string token = keyring_->entry("token:usr_7f3a").value();
  std::vector<std::string> texts;
  cloud.answer("GET", "/auth/me",
               fake::Reply::json(422, {{"detail", {{{"msg", "bad"}, {"input", token}}}}}));
  texts.push_back(sign_in().text);
  cloud.answer(
      "POST", "/auth/login-email",
      fake::Reply::json(422, {{"detail", {{{"msg", "Value error, weak"}, {"input", password}}}}}));
  texts.push_back(sign_in().text);
  cloud.answer("POST", "/auth/login-email",
               fake::Reply::json(200, {{"access_token", "tok\nX: y"}, {"user", {{"id", "u"}}}}));
  texts.push_back(sign_in().text);
  for (const auto& t : texts) {
    EXPECT_EQ(t.find(password), std::string::npos) << t;
    EXPECT_EQ(t.find(token), std::string::npos) << t;
    EXPECT_EQ(t.find("tok\n"), std::string::npos) << t;
  }
  EXPECT_EQ(texts[0], "bad");
  EXPECT_EQ(texts[1], "weak");
}

}  // namespace
}  // namespace qzt
