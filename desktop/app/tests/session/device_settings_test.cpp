/*
 * Runs the device_setting_set and device_setting_get commands against a signed-in session and
 * compares their answer text with what the meta table holds. The fixture signs in with a schema
 * store and keeps a handle to that same store, so a test can plant or inspect a value without
 * going through the commands. This matters because several stored states give the same answer, and
 * only the raw text tells them apart. The last test swaps the session to reach the failures that
 * come from the store, from being signed out and from bad arguments.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/meta.h"
#include "support/app_fixture.h"
#include "support/schema_store.h"

namespace qzt {
namespace {

class DeviceSettings : public testing::AppFixture {
 protected:
  void SetUp() override {
    set_session(app_.state(), testing::schema_session());
    // The session must be set first, since the handle is taken from it. A test that sets another
    // session later still has this first store in db_, so stored and store_raw would not follow
    // the change.
    db_ = current_session(app_.state())->db;
  }

  // A missing row and a NULL value both come back as std::nullopt. A failed read also returns
  // that, but marks the test as failed first. The lock is a temporary that ends with the
  // statement, so it is free again before a command needs the store.
  std::optional<std::string> stored(const std::string& meta_key) {
    auto value = meta_get(*db_.lock(), meta_key);
    EXPECT_TRUE(value.has_value());
    return value ? *value : std::nullopt;
  }

  // std::nullopt stores NULL. A failing ASSERT here leaves only this helper, and the calling test
  // goes on.
  void store_raw(const std::string& meta_key, std::optional<std::string> text) {
    ASSERT_TRUE(meta_set(*db_.lock(), meta_key, text).has_value());
  }

  std::string get_args(const std::string& key) { return nlohmann::json{{"key", key}}.dump(); }

  SharedDb db_;
};

// Each case: what is written (by the command, or raw into meta), then what
// get answers and what meta holds under "device:" + key.
TEST_F(DeviceSettings, StoreCompactSortedTextAndReadItBack) {
  // At most one of set_value, raw and raw_null is used per case, and "never set" uses none. All
  // cases share one store, so each needs a key of its own.
  struct Case {
    const char* what;
    std::string key;
    std::optional<std::string> set_value;  // JSON text given to device_setting_set
    std::optional<std::string> raw;        // or text written straight into meta
    bool raw_null = false;                 // or a NULL meta value
    std::string answer;                    // of device_setting_get
    std::optional<std::string> meta;       // under "device:" + key afterwards
  };
  const Case cases[] = {
      {"never set", "never", {}, {}, false, "null", std::nullopt},
      {"null stored reads as null", "nothing", "null", {}, false, "null", "null"},
      {"members sorted by byte",
       "sorted",
       R"({"b":1,"a":2})",
       {},
       false,
       R"({"a":2,"b":1})",
       R"({"a":2,"b":1})"},
      {"nested, white space dropped",
       "nested",
       R"({ "z" : [ {"y":1, "x":"é"} ], "B":true })",
       {},
       false,
       R"({"B":true,"z":[{"x":"é","y":1}]})",
       R"({"B":true,"z":[{"x":"é","y":1}]})"},
      {"a string keeps its quotes",
       "name",
       R"("Front till")",
       {},
       false,
       R"("Front till")",
       R"("Front till")"},
      {"numbers and arrays", "list", "[1,-2,0.5,[]]", {}, false, "[1,-2,0.5,[]]", "[1,-2,0.5,[]]"},
      {"text that is not JSON reads as null",
       "broken",
       {},
       "{not json",
       false,
       "null",
       "{not json"},
      {"a stored NULL reads as null", "empty", {}, {}, true, "null", std::nullopt},
      {"foreign spaced JSON answered compact",
       "foreign",
       {},
       R"({ "b" : 1, "a" : [ 2 ] })",
       false,
       R"({"a":[2],"b":1})",
       R"({ "b" : 1, "a" : [ 2 ] })"},
      {"the key is taken as given", " Printer ", "1", {}, false, "1", "1"},
      {"an empty key is \"device:\" itself", "", "2", {}, false, "2", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string meta_key = "device:" + c.key;
    // The value is spliced in as text, because building it with nlohmann::json would sort the
    // members and drop the spaces before the command saw them. {"b":1,"a":2} has to arrive in that
    // order to show that the command sorts it. The key goes through dump for its quotes and
    // escapes.
    if (c.set_value) {
      auto set = call("device_setting_set", R"({"key":)" + nlohmann::json(c.key).dump() +
                                                R"(,"value":)" + *c.set_value + "}");
      ASSERT_TRUE(set.ok) << set.text;
      EXPECT_EQ(set.text, "null");
    } else if (c.raw || c.raw_null) {
      // For raw_null, c.raw is empty and so writes NULL. The flag is what separates that from a
      // case that writes nothing.
      store_raw(meta_key, c.raw);
    }
    auto got = call("device_setting_get", get_args(c.key));
    ASSERT_TRUE(got.ok) << got.text;
    EXPECT_EQ(got.text, c.answer);
    // Checked after the get, so it also shows that reading leaves the row alone: the foreign text
    // keeps its spaces and "{not json" stays, though the answers differ.
    EXPECT_EQ(stored(meta_key), c.meta);
  }
  // Neither " Printer " nor "" touched their neighbours.
  EXPECT_EQ(stored("device:printer"), std::nullopt);
  EXPECT_EQ(stored("device:Printer"), std::nullopt);
}

TEST_F(DeviceSettings, ALaterSetReplacesTheValueAndPrinterIsWhatPrintingReads) {
  store_raw("device:printer", R"({"kind":"network","host":"10.0.0.9"})");
  auto set = call("device_setting_set", R"({"key":"printer","value":{"kind":"usb"}})");
  ASSERT_TRUE(set.ok) << set.text;
  // The old host is gone, so a set replaces the whole object and does not merge members.
  EXPECT_EQ(stored("device:printer"), R"({"kind":"usb"})");
  // A damaged value is replaced by the next set as well.
  store_raw("device:x", "]]");
  ASSERT_TRUE(call("device_setting_set", R"({"key":"x","value":[true]})").ok);
  EXPECT_EQ(call("device_setting_get", R"({"key":"x"})").text, "[true]");
}

TEST_F(DeviceSettings, SignedOutStoreFailuresAndMissingArguments) {
  // A store without the meta table: its failure text is the answer.
  set_session(app_.state(), testing::test_session());
  auto get = call("device_setting_get", R"({"key":"printer"})");
  EXPECT_FALSE(get.ok);
  // Only the opening is compared, as the rest is the database's own error text.
  EXPECT_TRUE(get.text.starts_with("local database: ")) << get.text;
  auto set = call("device_setting_set", R"({"key":"printer","value":1})");
  EXPECT_FALSE(set.ok);
  EXPECT_TRUE(set.text.starts_with("local database: ")) << set.text;

  set_session(app_.state(), std::nullopt);
  // Both commands get the same arguments; the extra value does not keep the get from reaching the
  // signed-out answer.
  for (const char* command : {"device_setting_get", "device_setting_set"}) {
    auto answer = call(command, R"({"key":"printer","value":1})");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "You're signed out.") << command;
  }

  // A value of null is given; a missing value is not.
  set_session(app_.state(), testing::schema_session());
  auto missing = call("device_setting_set", R"({"key":"printer"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text,
            "invalid argument `value` of command `device_setting_set`: missing required key");
  // A key of the wrong JSON type is refused, not turned into the text "7".
  auto not_text = call("device_setting_get", R"({"key":7})");
  EXPECT_FALSE(not_text.ok);
  EXPECT_TRUE(not_text.text.starts_with("invalid argument `key` of command `device_setting_get`"))
      << not_text.text;
}

}  // namespace
}  // namespace qzt
