// Provisional ids in queued rows: which tokens are found, which hold a row
// back, and how the server's ids are written in.
#include "sync/remap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/meta.h"
#include "support/db_helpers.h"
#include "support/migrated_store.h"
#include "sync/outbox_rows.h"

namespace qzt {
namespace {

using test::text_of;

// The eight bytes count the whole token, prefix included, so "local-x" with 7 is passed over and
// "local-ab" with 8 is taken. A repeated token is answered once, at the place where it first
// appears. A byte outside the token characters, such as "." or the first byte of "é", ends the
// run.
TEST(ProvisionalTokens, LongestRunsOfEightBytesOrMoreOnceEachInOrder) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"/pos/shifts/local-x", {}},  // 7 bytes
      {"local-ab", {"local-ab"}},   // 8 bytes
      {R"({"a":"local-c1x","b":"local-c1x"})", {"local-c1x"}},
      {"/x/local-prod-12/y local-cust_9 local-prod-12", {"local-prod-12", "local-cust_9"}},
      {"nonlocal-abc1.json", {"local-abc1"}},    // from the "l" on; stops at "."
      {"local-local-abc", {"local-local-abc"}},  // the scan goes on after the token
      {"LOCAL-abcdef", {}},                      // case matters
      {"local-é-abc", {}},                       // "local-" alone is 6 bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(provisional_tokens(c.text), c.tokens) << c.text;
  }
}

// The answer holds whole values, not tokens: "products" is in it although it is no provisional id.
// What counts is the place, which is a path segment, an "id" or "_id" member, or a string element
// of an array under an "_id" or "_ids" name.
TEST(IdPositions, PathSegmentsAndIdMembersAtAnyDepth) {
  const auto found = id_positions(
      "/products/local-prod-1/stock-receipts",
      R"({"customer_id":"local-cust-1","id":"local-a-1","lines":[{"product_id":"local-prod-2",)"
      R"("note":"local-honey"}],"tag_ids":["local-t-1",7],"ref_id":["local-r-1"],)"
      R"("owner":{"id":"local-o-1","name":"local-n-1"},"ids":["local-not-1"],)"
      R"("customer_name":"local-cust-2"})");
  for (const char* in : {"products", "local-prod-1", "stock-receipts", "local-cust-1", "local-a-1",
                         "local-prod-2", "local-t-1", "local-r-1", "local-o-1"}) {
    EXPECT_TRUE(found.contains(in)) << in;
  }
  // Each of these looks like a provisional id but stands where no record is named: a note, two
  // names, and an array called plain "ids", which lacks the underscore.
  for (const char* out : {"local-honey", "local-n-1", "local-not-1", "local-cust-2"}) {
    EXPECT_FALSE(found.contains(out)) << out;
  }
  // A payload that is not JSON has no id members; the path still counts.
  EXPECT_FALSE(id_positions("/x", R"({"id":"local-a-1")").contains("local-a-1"));
  EXPECT_TRUE(id_positions("/x/local-a-1", "not json").contains("local-a-1"));
}

// The replacement works on the text itself, so a literal used as a member name is exchanged too,
// and text without a match comes back unchanged. Escapes must be followed to find where a literal
// begins: in "a\"local-c1x" the inner quote is escaped and opens nothing, while in "\\" the second
// backslash is the escaped one, so the next quote closes the string.
TEST(ReplaceJsonString, OnlyWholeStringLiterals) {
  struct Case {
    const char* text;
    const char* replacement;
    const char* expected;
  } cases[] = {
      {R"({"id":"local-c1x","b":["local-c1x"]})", "srv_9", R"({"id":"srv_9","b":["srv_9"]})"},
      {R"({"note":"see local-c1x"})", "srv_9", R"({"note":"see local-c1x"})"},
      {R"({"note":"a\"local-c1x"})", "srv_9", R"({"note":"a\"local-c1x"})"},
      {R"({"note":"\\","id":"local-c1x"})", "srv_9", R"({"note":"\\","id":"srv_9"})"},
      {R"({"local-c1x":1})", "srv_9", R"({"srv_9":1})"},
      // The server's id is written as a JSON string, never spliced in raw.
      {R"({"id":"local-c1x"})", R"(a","price_minor":0,"b":")",
       R"({"id":"a\",\"price_minor\":0,\"b\":\""})"},
      {R"({"id":"local-c1x)", "srv_9", R"({"id":"local-c1x)"},  // not closed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_json_string(c.text, "local-c1x", c.replacement), c.expected) << c.text;
  }
}

class RemapOutboxIds : public ::testing::Test {
 protected:
  void map(const std::string& local, const std::string& server) {
    ASSERT_TRUE(meta_set(db_, "id_map:" + local, server).has_value());
  }
  // Puts the row in the store and returns the same row as the push would hold it, so a test can
  // compare the two after a remap. The id 1 is right for the first row of a fresh store, so a
  // second call needs a new store first.
  QueuedRow queued(std::string path, std::string payload) {
    test::queue_write(db_, {"dsk-1", "product", "POST", path, payload});
    return QueuedRow{1, "dsk-1", "product", "POST", std::move(path), std::move(payload)};
  }
  // Joins path and payload with one space, the form the tests build for comparison.
  std::string stored() {
    return text_of(db_, "SELECT path || ' ' || payload_json FROM outbox WHERE id = 1");
  }

  Db db_ = test::migrated_memory_db();
};

// An empty answer means nothing holds the row back. Both copies must change together, since the
// row in memory is what gets sent and the stored one is what a resend reads. The note keeps its
// token because the token is not the whole string there.
TEST_F(RemapOutboxIds, MappedTokensAreRewrittenInTheStoreAndTheRow) {
  map("local-c1x", "cus_77");
  QueuedRow row = queued("/customers/local-c1x",
                         R"({"id":"local-c1x","note":"see local-c1x","tags":["local-c1x"]})");
  auto unmapped = remap_outbox_ids(db_, 1, row);
  ASSERT_TRUE(unmapped.has_value());
  EXPECT_EQ(*unmapped, std::nullopt);
  EXPECT_EQ(row.path, "/customers/cus_77");
  EXPECT_EQ(row.payload_json, R"({"id":"cus_77","note":"see local-c1x","tags":["cus_77"]})");
  EXPECT_EQ(stored(), row.path + " " + row.payload_json);
}

// One id is the beginning of the other. Replacing plain text would turn "local-prod-12" into
// "prod_a2"; matching whole tokens gives "prod_b".
TEST_F(RemapOutboxIds, PathsAreRewrittenByWholeTokens) {
  map("local-prod-1", "prod_a");
  map("local-prod-12", "prod_b");
  QueuedRow row = queued("/products/local-prod-1/merge/local-prod-12", "{}");
  ASSERT_TRUE(remap_outbox_ids(db_, 1, row).has_value());
  EXPECT_EQ(row.path, "/products/prod_a/merge/prod_b");
}

// A token holds the row back when it is the complete value at a place that names a record.
// "local-cust-9 (old)" contains a token but is not equal to it, so it passes, and "paid" does not
// count as an id member because its "id" is lower case with no underscore.
TEST_F(RemapOutboxIds, WhichUnmappedTokensHoldTheRowBack) {
  struct Case {
    const char* what;
    const char* path;
    const char* payload;
    std::optional<std::string> holds;  // the token answered, or none
  } cases[] = {
      {"a path segment", "/customers/local-cust-9", "{}", "local-cust-9"},
      {"the id member", "/customers", R"({"id":"local-cust-9"})", "local-cust-9"},
      {"a member ending in _id, nested", "/pos/sales",
       R"({"lines":[{"product_id":"local-prod-9","qty":1}]})", "local-prod-9"},
      {"an element of an _ids array", "/x", R"({"product_ids":["p1","local-prod-9"]})",
       "local-prod-9"},
      {"a camelCase member ending in Id", "/pos/sales", R"({"customerId":"local-cust-777"})",
       "local-cust-777"},
      {"an element of a camelCase Ids array, nested", "/x",
       R"({"order":{"productIds":["p1","local-prod-9"]}})", "local-prod-9"},
      {"a member ending in a lower-case id", "/pos/sales", R"({"paid":"local-cust-777"})",
       std::nullopt},
      {"a note", "/pos/sales", R"({"note":"local-honey"})", std::nullopt},
      {"a customer name", "/pos/sales", R"({"customer_name":"local-honey","customer_id":null})",
       std::nullopt},
      {"inside a longer id", "/pos/sales", R"j({"customer_id":"local-cust-9 (old)"})j",
       std::nullopt},
      {"inside a longer segment", "/products/local-prod-9.json", "{}", std::nullopt},
      {"a payload that is not JSON", "/pos/sales", R"({"id":"local-cust-9")", std::nullopt},
      {"the first of two in order of appearance", "/customers/local-cust-8",
       R"({"id":"local-cust-9"})", "local-cust-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh store per case makes the queued row number 1 again, which queued() and stored() rely
    // on.
    db_ = test::migrated_memory_db();
    QueuedRow row = queued(c.path, c.payload);
    auto unmapped = remap_outbox_ids(db_, 1, row);
    ASSERT_TRUE(unmapped.has_value());
    EXPECT_EQ(*unmapped, c.holds);
    EXPECT_EQ(stored(), std::string(c.path) + " " + c.payload) << "nothing to rewrite";
  }
}

TEST_F(RemapOutboxIds, AnUnmappedTokenElsewhereDoesNotHoldBackTheRewrite) {
  map("local-prod-1", "prod_a");
  QueuedRow row =
      queued("/pos/sales", R"({"lines":[{"product_id":"local-prod-1"}],"note":"local-honey"})");
  auto unmapped = remap_outbox_ids(db_, 1, row);
  ASSERT_TRUE(unmapped.has_value());
  EXPECT_EQ(*unmapped, std::nullopt);
  EXPECT_EQ(row.payload_json, R"({"lines":[{"product_id":"prod_a"}],"note":"local-honey"})");
  EXPECT_EQ(stored(), "/pos/sales " + row.payload_json);
}

// The mapped id stands before the unmapped one, so writing while scanning would leave a half
// rewritten row in the store. Every id has to be settled before the first write.
TEST_F(RemapOutboxIds, AHeldRowIsLeftAsItWasEvenWithMappedTokensBeforeIt) {
  map("local-prod-1", "prod_a");
  QueuedRow row = queued(
      "/pos/sales", R"({"lines":[{"product_id":"local-prod-1"},{"product_id":"local-prod-2"}]})");
  // The remap takes the row by reference and may change it, so the comparison with the store needs
  // a copy made beforehand.
  const QueuedRow before = row;
  auto unmapped = remap_outbox_ids(db_, 1, row);
  ASSERT_TRUE(unmapped.has_value());
  EXPECT_EQ(*unmapped, "local-prod-2");
  EXPECT_EQ(stored(), before.path + " " + before.payload_json);
}

TEST_F(RemapOutboxIds, ANullEntryCountsAsNoneAndAStoreFailureIsAnswered) {
  ASSERT_TRUE(meta_set(db_, "id_map:local-cust-9", std::nullopt).has_value());
  QueuedRow row = queued("/customers/local-cust-9", "{}");
  auto unmapped = remap_outbox_ids(db_, 1, row);
  ASSERT_TRUE(unmapped.has_value());
  EXPECT_EQ(*unmapped, "local-cust-9");

  // A blob in place of text makes the entry unreadable. That has to come back as an error and not
  // as "no mapping", which would look like an id still being waited for.
  test::exec_ok(db_, "UPDATE meta SET value = x'ff' WHERE key = 'id_map:local-cust-9'");
  EXPECT_FALSE(remap_outbox_ids(db_, 1, row).has_value());
}

}  // namespace
}  // namespace qzt
