#include "app/session/lock.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "db/meta.h"
#include "support/app_fixture.h"
#include "support/fake_clock.h"
#include "support/schema_store.h"

namespace qzt {
namespace {

using namespace std::chrono_literals;

std::string pin_args(std::string_view pin) { return nlohmann::json{{"pin", pin}}.dump(); }

std::string set_args(std::string_view pin, std::optional<std::string_view> current = {}) {
  nlohmann::json args{{"pin", pin}};
  if (current) args["current"] = *current;
  return args.dump();
}

// Vectors computed outside this code with Python's
// hashlib.pbkdf2_hmac('sha256', pin.encode(), salt_hex.encode(), 120000).hex().
TEST(PinKey, MatchesPbkdf2HmacSha256OverTheSaltsHexText) {
  struct Case {
    const char* pin;
    const char* salt;
    const char* key;
  } cases[] = {
      {"1234", "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
       "f491f52785b920917c90663860f64b545cade285e92b5e257f92698e8cc22669"},
      {"0042", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
       "afeabc23deee4f5b5f9e136808e851d5d852a60f119d80460863cfdd42bf71cc"},
      // Arabic-Indic digits: the PIN's UTF-8 bytes.
      {"\u0661\u0662\u0663\u0664",
       "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
       "5f86a64afa2c0c552e6cd72fcab4b13bfabd70399521960af45482483998d398"},
  };
  for (const auto& c : cases) {
    auto key = derive_pin_key(c.pin, c.salt);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key, c.key) << c.pin;
  }
}

class PinLock : public testing::AppFixture {
 protected:
  PinLock() : testing::AppFixture(Runtime::Options{.workers = 2}), clock_guard_(clock_) {}

  void SetUp() override {
    pin_lockout().reset();
    set_session(app_.state(), testing::schema_session());
    db_ = current_session(app_.state())->db;
  }
  void TearDown() override { pin_lockout().reset(); }

  std::optional<std::string> stored_text() {
    auto value = meta_get(*db_.lock(), "lock_pin");
    EXPECT_TRUE(value.has_value());
    return value ? *value : std::nullopt;
  }
  void store_raw(const std::string& text) {
    ASSERT_TRUE(meta_set(*db_.lock(), "lock_pin", text).has_value());
  }
  std::optional<Stored> stored_record() {
    auto text = stored_text();
    if (!text) return std::nullopt;
    auto record = json::read<Stored>(*text);
    return record ? std::optional<Stored>(*record) : std::nullopt;
  }

  platform::HeadlessShell::Answer unlock(std::string_view pin) {
    return call("lock_unlock", pin_args(pin));
  }
  bool has_pin() {
    auto answer = call("lock_has_pin");
    EXPECT_TRUE(answer.ok) << answer.text;
    return answer.text == "true";
  }
  void set_pin(std::string_view pin, std::optional<std::string_view> current = {}) {
    auto answer = call("lock_set_pin", set_args(pin, current));
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
  }
  void expect_failure(const platform::HeadlessShell::Answer& answer, std::string_view text) {
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, text);
  }

  FakeClock clock_;
  ScopedProcessClock clock_guard_;
  SharedDb db_;
};

TEST_F(PinLock, TheFormIsCheckedInTheHandlerBeforeTheSession) {
  set_session(app_.state(), std::nullopt);
  const char* refused[] = {
      "",
      "123",
      "123456789",
      "12a4",
      "12 4",
      " 1234",
      "1234\n",
      "\u0661\u0662\u0663\u0664",  // Arabic-Indic digits
      "\uff11\uff12\uff13\uff14",  // full-width digits
      "-123",
      "+1234",
      "12.4",
  };
  for (const char* pin : refused) {
    expect_failure(call("lock_set_pin", set_args(pin)), "Use 4 to 8 digits.");
  }
  // The right form goes on to the session; `current` is never checked for form.
  for (const char* pin : {"1234", "00000000", "9876543"}) {
    expect_failure(call("lock_set_pin", set_args(pin, "x")), "You're signed out.");
  }
}

TEST_F(PinLock, SetThenChangeOnlyWithTheRightCurrentPin) {
  EXPECT_FALSE(has_pin());
  // No PIN yet: a given `current` is ignored.
  set_pin("1234", "not even digits");
  EXPECT_TRUE(has_pin());

  // The record: compact, salt then hash, both 64 lower-case hex digits, the
  // hash being the derivation of the PIN with that salt.
  auto text = stored_text();
  ASSERT_TRUE(text.has_value());
  const std::regex shape(R"(\{"salt":"[0-9a-f]{64}","hash":"[0-9a-f]{64}"\})");
  EXPECT_TRUE(std::regex_match(*text, shape)) << *text;
  auto record = stored_record();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(derive_pin_key("1234", record->salt).value(), record->hash);

  // A change needs the right current PIN; a wrong one is not a try.
  expect_failure(call("lock_set_pin", set_args("5678")), "The current PIN is wrong.");
  expect_failure(call("lock_set_pin", set_args("5678", "4321")), "The current PIN is wrong.");
  expect_failure(call("lock_set_pin", set_args("5678", "")), "The current PIN is wrong.");
  EXPECT_EQ(pin_lockout().failures(), 0u);
  EXPECT_EQ(stored_text(), text);

  set_pin("5678", "1234");
  EXPECT_TRUE(unlock("5678").ok);
  expect_failure(unlock("1234"), "That's not the PIN.");
}

TEST_F(PinLock, EachSetMakesANewSalt) {
  set_pin("2468");
  auto first = stored_record();
  set_pin("2468", "2468");
  auto second = stored_record();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->salt, second->salt);
  EXPECT_NE(first->hash, second->hash);
  EXPECT_TRUE(unlock("2468").ok);
}

TEST_F(PinLock, ADamagedRecordCountsAsNoPin) {
  const std::string salt(64, 'a');
  const std::string hash = derive_pin_key("1357", salt).value();
  const std::string damaged[] = {
      "not json",
      "null",
      "[]",
      R"({"salt":")" + salt + R"("})",
      R"({"salt":")" + salt + R"(","hash":")" + hash + R"(","salt":")" + salt + R"("})",
      R"({"salt":")" + salt + R"(","hash":7})",
      R"({"salt":")" + salt + R"(","hash":null})",
      "\"" + salt + hash + "\"",
  };
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    pin_lockout().reset();
    store_raw(text);
    EXPECT_FALSE(has_pin());
    expect_failure(unlock("1357"), "That's not the PIN.");
    EXPECT_EQ(pin_lockout().failures(), 1u);
  }
  // A new PIN needs no `current` and overwrites the damaged value.
  set_pin("8642");
  EXPECT_TRUE(has_pin());
  EXPECT_TRUE(unlock("8642").ok);

  // Keys in another order and unknown keys are read.
  store_raw(R"({"note":{"a":[1]},"hash":")" + hash + R"(","salt":")" + salt + R"("})");
  EXPECT_TRUE(has_pin());
  EXPECT_TRUE(unlock("1357").ok);
}

// A record that reads but whose salt or hash is not 64 lower-case hex digits
// is damaged: no PIN, and a new one is set without `current`. Otherwise no
// PIN would ever unlock and the PIN could never be changed.
TEST_F(PinLock, ARecordOfTheWrongFormCountsAsNoPin) {
  const std::string salt(64, 'a');
  const std::string hash = derive_pin_key("1357", salt).value();
  auto upper = [](std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
  };
  auto record = [](const std::string& s, const std::string& h) {
    return R"({"salt":")" + s + R"(","hash":")" + h + R"("})";
  };
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"one-letter texts", R"({"salt":"a","hash":"b"})"},
      {"empty texts", R"({"salt":"","hash":""})"},
      {"short salt", record(salt.substr(1), hash)},
      {"long hash", record(salt, hash + "0")},
      {"salt not hex", record(std::string(63, 'a') + "g", hash)},
      {"hash in capitals", record(salt, upper(hash))},
      // Would match "1357" if the form were not checked.
      {"salt in capitals", record(upper(salt), derive_pin_key("1357", upper(salt)).value())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pin_lockout().reset();
    store_raw(c.text);
    EXPECT_FALSE(has_pin());
    expect_failure(unlock("1357"), "That's not the PIN.");
    EXPECT_EQ(pin_lockout().failures(), 1u);
    set_pin("8642");  // no `current` needed
    EXPECT_TRUE(has_pin());
    EXPECT_TRUE(unlock("8642").ok);
  }
}

TEST_F(PinLock, TheLockoutDoublesFromFifteenSecondsToAtMost960) {
  set_pin("1111");
  for (int i = 1; i <= 4; ++i) expect_failure(unlock("0000"), "That's not the PIN.");
  // The fifth wrong try starts the lockout and still says it is wrong.
  expect_failure(unlock("0000"), "That's not the PIN.");
  clock_.advance(500ms);
  // 14.5 s left: 14 whole seconds plus one. Not counted, not checked.
  expect_failure(unlock("1111"), "Too many wrong tries. Wait 15 s.");
  EXPECT_EQ(pin_lockout().failures(), 5u);
  clock_.advance(14'300ms);
  expect_failure(unlock("0000"), "Too many wrong tries. Wait 1 s.");

  // Each lockout run out: the next wrong try locks at once for twice as long.
  clock_.advance(200ms);
  for (int seconds : {30, 60, 120, 240, 480, 960, 960, 960}) {
    SCOPED_TRACE(seconds);
    expect_failure(unlock("0000"), "That's not the PIN.");
    clock_.advance(1ms);
    expect_failure(unlock("0000"), fmt::format("Too many wrong tries. Wait {} s.", seconds));
    clock_.advance(std::chrono::seconds(seconds) - 1ms);
  }
  EXPECT_EQ(pin_lockout().failures(), 13u);

  // A right PIN after the lockout resets: four wrong tries then do not lock.
  EXPECT_TRUE(unlock("1111").ok);
  EXPECT_EQ(pin_lockout().failures(), 0u);
  for (int i = 1; i <= 4; ++i) expect_failure(unlock("0000"), "That's not the PIN.");
  EXPECT_TRUE(unlock("1111").ok);
}

TEST_F(PinLock, OnlyCheckedPinsCountAsTries) {
  // No PIN stored: every PIN is wrong and counted, whatever its form.
  for (const char* pin : {"1234", "", "letters"})
    expect_failure(unlock(pin), "That's not the PIN.");
  EXPECT_EQ(pin_lockout().failures(), 3u);

  // Signed out, or a store that fails: answered, not counted.
  set_session(app_.state(), std::nullopt);
  expect_failure(unlock("1234"), "You're signed out.");
  expect_failure(call("lock_has_pin"), "You're signed out.");
  set_session(app_.state(), testing::test_session());  // no meta table
  auto broken = unlock("1234");
  EXPECT_FALSE(broken.ok);
  EXPECT_TRUE(broken.text.starts_with("local database: ")) << broken.text;
  EXPECT_EQ(pin_lockout().failures(), 3u);

  // A running lockout answers before the session is looked at, and does not
  // stop a change of PIN.
  set_session(app_.state(), testing::schema_session());
  db_ = current_session(app_.state())->db;
  set_pin("4444");
  expect_failure(unlock("0000"), "That's not the PIN.");
  expect_failure(unlock("0000"), "That's not the PIN.");  // the fifth: locked
  set_pin("5555", "4444");
  set_session(app_.state(), std::nullopt);
  clock_.advance(1ms);
  expect_failure(unlock("5555"), "Too many wrong tries. Wait 15 s.");
  EXPECT_EQ(pin_lockout().failures(), 5u);
}

// With the store held by the test, both jobs wait for it on the pool, where
// the derivation runs; the two workers stay free for other commands.
TEST_F(PinLock, DerivationRunsOnThePoolNotTheWorkers) {
  set_pin("1212");
  add({"t_quick", Runs::Handler, Needs::Nothing, {}, {}, handler([](HandlerCall c) {
         std::move(c).finish(null_answer());
       })});
  std::future<platform::HeadlessShell::Answer> unlocking, setting;
  {
    auto held = db_.lock();
    unlocking = shell_.invoke_async("main", "lock_unlock", pin_args("1212"));
    // The same PIN again, so the two jobs may take the store in either order.
    setting = shell_.invoke_async("main", "lock_set_pin", set_args("1212", "1212"));
    for (int i = 0; i < 4; ++i) {
      auto quick = shell_.invoke("main", "t_quick", "{}", 5s);
      EXPECT_TRUE(quick.ok) << quick.text;
    }
    EXPECT_EQ(unlocking.wait_for(20ms), std::future_status::timeout);
  }
  EXPECT_TRUE(unlocking.get().ok);
  EXPECT_TRUE(setting.get().ok);
  EXPECT_TRUE(unlock("1212").ok);
}

// Tries that start together all pass the check; each wrong one is counted
// when its job ends.
TEST_F(PinLock, ConcurrentTriesAreCheckedFirstAndCountedAfter) {
  set_pin("7777");
  std::vector<std::future<platform::HeadlessShell::Answer>> tries;
  {
    auto held = db_.lock();
    for (int i = 0; i < 7; ++i)
      tries.push_back(shell_.invoke_async("main", "lock_unlock", pin_args("0000")));
    // Every handler has checked the lockout once its job is on the pool.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (app_.runtime().blocking_threads() < 7 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_GE(app_.runtime().blocking_threads(), 7u);
  }
  for (auto& t : tries) {
    auto answer = t.get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "That's not the PIN.");
  }
  EXPECT_EQ(pin_lockout().failures(), 7u);
  clock_.advance(1ms);
  expect_failure(unlock("7777"), "Too many wrong tries. Wait 60 s.");
}

}  // namespace
}  // namespace qzt
