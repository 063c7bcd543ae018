// Queuing, listing and retrying outbox rows.
#include "outbox/outbox.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/db_helpers.h"
#include "support/migrated_store.h"
#include "support/owned_rows.h"

namespace qzt {
namespace {

using test::exec_ok;
using test::migrated_memory_db;
using test::scalar;
using test::text_of;

// A fixed creation time, so that a stored row can be compared as one whole text.
constexpr char kAt[] = "2026-03-01T08:00:00.000Z";

// Every column of the one row with that reference, "|"-joined, NULL as "~".
std::string row_of(Db& db, const std::string& client_ref) {
  // In SQL a NULL operand makes the whole joined text NULL, so the columns that may be empty are
  // replaced by "~" before joining.
  auto select = db.prepare(
      "SELECT business_id || '|' || kind || '|' || method || '|' || path || '|' || payload_json"
      " || '|' || status || '|' || attempts || '|' || coalesce(error, '~') || '|' ||"
      " coalesce(result_json, '~') || '|' || created_at || '|' || coalesce(synced_at, '~')"
      " FROM outbox WHERE client_ref = ?1");
  if (!select) return "error";
  auto row = select->bind(1, client_ref).step();
  // Failures come back as words instead of an assertion, so the caller's comparison fails and
  // prints what went wrong.
  if (!row || !*row) return "no row";
  return select->text(0).value_or("error");
}

// Both the kind and the path must pass: a good path doesn't rescue "pos_sale", and a good kind
// doesn't rescue "/pos/shifts", which lacks the closing slash of the required prefix. Matching is
// exact, so a capital letter or a trailing space in the kind is enough to refuse.
TEST(Enqueue, AcceptsOnlyCashMovementsUnderShiftsAndRefusesWithTheExactText) {
  struct Case {
    std::string kind, path;
    bool accepted;
  } cases[] = {
      {"cash_movement", "/pos/shifts/", true},
      {"cash_movement", "/pos/shifts/1/cash-movements", true},
      {"cash_movement", "/pos/shifts/a%20b/cash-movements", true},
      {"cash_movement", "/pos/shift", false},
      {"cash_movement", "/pos/shifts", false},
      {"cash_movement", "/POS/shifts/1/cash-movements", false},
      {"cash_movement", "/pos/shifts/1/../sales", false},
      {"cash_movement", "/pos/shifts/1/x://y", false},
      // Only whole "." and ".." segments climb: the rule of every writer.
      {"cash_movement", "/pos/shifts/...", true},
      {"cash_movement", "/pos/shifts/a..b/cash-movements", true},
      {"cash_movement", "/pos/shifts/../sales", false},
      {"cash_movement", "/pos/shifts/1/./cash-movements", false},
      {"cash_movement", "/pos/shifts/%2e%2e/%2e%2e/businesses/active", false},
      {"cash_movement", "/pos/shifts/%2E%2e/sales", false},
      {"cash_movement", "/pos/shifts/1%2f..%2fsales", false},
      {"cash_movement", "/pos/shifts//1", false},
      {"cash_movement", "/pos/shifts/1?void=1", false},
      {"cash_movement", "/pos/shifts/1#x", false},
      {"cash_movement", "/pos/shifts/1\\..\\sales", false},
      {"cash_movement", "/pos/shifts/1 /x", false},
      {"cash_movement", "x/pos/shifts/1", false},
      {"Cash_movement", "/pos/shifts/1", false},
      {"cash_movement ", "/pos/shifts/1", false},
      {"refund", "/pos/sales", false},
      {"pos_sale", "/pos/shifts/1", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    // A new store for each case keeps the row count at exactly 1 after an accepted write and 0
    // after a refused one.
    Db db = migrated_memory_db();
    auto queued = enqueue(db, "biz-1", c.kind, c.path, nlohmann::json::object(), kAt);
    const std::string what = "[" + c.kind + "] [" + c.path + "]";
    if (c.accepted) {
      ASSERT_TRUE(queued.has_value()) << what << ": " << queued.error().text;
      EXPECT_EQ(scalar(db, "SELECT count(*) FROM outbox"), 1) << what;
    } else {
      // This has to be a fatal assertion, because the next lines read error(), which a successful
      // result doesn't hold.
      ASSERT_FALSE(queued.has_value()) << what;
      EXPECT_EQ(queued.error().kind, EnqueueError::Kind::Refused) << what;
      EXPECT_EQ(enqueue_error_text(queued.error()), c.kind + " can't be queued to " + c.path);
      EXPECT_EQ(scalar(db, "SELECT count(*) FROM outbox"), 0) << what;
    }
  }
}

// The reference is "dsk-" followed by a random (version 4) UUID in lower case: the third group
// starts with 4 and the fourth with 8, 9, a or b.
TEST(Enqueue, WritesAQueuedPostRowWithADeskReference) {
  Db db = migrated_memory_db();
  auto ref = enqueue(db, "biz-1", "cash_movement", "/pos/shifts/7/cash-movements",
                     nlohmann::json{{"amount_minor", 5000}, {"direction", "in"}}, kAt);
  ASSERT_TRUE(ref.has_value());
  EXPECT_TRUE(std::regex_match(
      *ref, std::regex("dsk-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *ref;
  // A new row starts as queued with 0 attempts and neither error, result nor sync time. The method
  // is POST although the caller passes none.
  EXPECT_EQ(row_of(db, *ref),
            "biz-1|cash_movement|POST|/pos/shifts/7/cash-movements|"
            R"({"amount_minor":5000,"direction":"in"})"
            "|queued|0|~|~|2026-03-01T08:00:00.000Z|~");

  // Equal content is not merged: two identical cash movements may both be real, so the second call
  // gets its own reference and its own row.
  auto again = enqueue(db, "biz-1", "cash_movement", "/pos/shifts/7/cash-movements",
                       nlohmann::json{{"amount_minor", 5000}, {"direction", "in"}}, kAt);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(*again, *ref);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM outbox"), 2);
}

TEST(Enqueue, StoresAnyPayloadAsItsCompactSortedText) {
  struct Case {
    const char* given;
    const char* stored;
  } cases[] = {
      {R"("a note")", R"("a note")"},
      {"42", "42"},
      {"-1.5", "-1.5"},
      {"null", "null"},
      {"true", "true"},
      {R"([3, "x", {"b": 1, "a": 2}])", R"([3,"x",{"a":2,"b":1}])"},
      {R"({ "z": {"y": [], "x": {}}, "B": "caf\u00e9", "a": null })",
       R"({"B":"café","a":null,"z":{"x":{},"y":[]}})"},
  };
  for (const auto& c : cases) {
    Db db = migrated_memory_db();
    auto ref =
        enqueue(db, "biz-1", "cash_movement", "/pos/shifts/1", nlohmann::json::parse(c.given), kAt);
    ASSERT_TRUE(ref.has_value()) << c.given;
    EXPECT_EQ(text_of(db, "SELECT payload_json FROM outbox"), c.stored) << c.given;
  }
}

TEST(Enqueue, AFailedInsertAnswersSqlitesOwnText) {
  // This store is opened without running the migrations, so it has no outbox table. The kind and
  // path are valid, which lets the call get past the refusal and fail at the database.
  auto bare = Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  auto queued = enqueue(*bare, "biz-1", "cash_movement", "/pos/shifts/1", nullptr, kAt);
  ASSERT_FALSE(queued.has_value());
  EXPECT_EQ(queued.error().kind, EnqueueError::Kind::Store);
  EXPECT_EQ(queued.error().text, "no such table: outbox");
}

// Inserts rows 1..n of the business, row i created at second i.
void insert_rows(Db& db, const std::string& business_id, int n, const std::string& status,
                 const std::string& prefix) {
  // Attempts cycle through 1, 2, 0 as i grows, so row 2 has 2 attempts, row 120 has 0 and row 130
  // has 1. The expected values in the tests below depend on this.
  for (int i = 1; i <= n; ++i) {
    std::optional<std::string> error;
    if (status == "failed") error = "Shift is closed";
    // References are the prefix plus the row number, so calls on the same store need different
    // prefixes to keep them apart.
    test::queue_row(db, {.client_ref = prefix + std::to_string(i),
                         .business_id = business_id,
                         .status = status,
                         .error = error,
                         .kind = "cash_movement",
                         .path = "/pos/shifts/1",
                         .created_at = "t" + std::to_string(i),
                         .attempts = i % 3});
  }
}

// 250 rows of biz-1 qualify, 50 more than the limit. The synced rows and those of biz-2 lie
// between the two batches, so a listing that counted them before filtering would come up short.
TEST(ListPending, AnswersTheNewest200QueuedAndFailedRowsOfTheBusiness) {
  Db db = migrated_memory_db();
  insert_rows(db, "biz-1", 120, "queued", "q");
  insert_rows(db, "biz-1", 5, "synced", "s");
  insert_rows(db, "biz-2", 5, "queued", "other");
  insert_rows(db, "biz-1", 130, "failed", "f");
  auto items = list_pending(db, "biz-1");
  ASSERT_TRUE(items.has_value()) << items.error().message;
  // The order follows insertion and not the text of created_at: as text "t99" sorts after "t130",
  // yet f130 must come first.
  ASSERT_EQ(items->size(), 200u);
  // Newest first: the 130 failed rows, then queued rows 120 down to 51.
  EXPECT_EQ(items->front(),
            (OutboxItem{"f130", "cash_movement", "failed", 1, "Shift is closed", "t130"}));
  // Index 130 is the first row after the 130 failed ones. The remaining 70 places go to q120 down
  // to q51.
  EXPECT_EQ((*items)[130], (OutboxItem{"q120", "cash_movement", "queued", 0, {}, "t120"}));
  EXPECT_EQ(items->back().client_ref, "q51");
  for (const auto& item : *items) {
    EXPECT_TRUE(item.client_ref.starts_with("q") || item.client_ref.starts_with("f"))
        << item.client_ref;
  }
  // A business without rows is an empty list, not an error.
  EXPECT_EQ(list_pending(db, "biz-3").value(), std::vector<OutboxItem>{});
}

// The damage is SQL of its own: no writer stores these values.
TEST(ListPending, OneValueOfTheWrongStorageClassFailsTheWholeListing) {
  // SQLite keeps these values in the class they are written with: x'41' stays a blob although its
  // byte is the letter A, and CAST(x'ff' AS TEXT) is text that isn't valid UTF-8. A reader that
  // converted silently would let them through.
  const char* damage[] = {
      "UPDATE outbox SET attempts = 'many' WHERE client_ref = 'q2'",
      "UPDATE outbox SET attempts = 1.5 WHERE client_ref = 'q2'",
      "UPDATE outbox SET error = x'41' WHERE client_ref = 'q2'",
      "UPDATE outbox SET kind = x'41' WHERE client_ref = 'q2'",
      "UPDATE outbox SET created_at = CAST(x'ff' AS TEXT) WHERE client_ref = 'q2'",
  };
  for (const char* sql : damage) {
    Db db = migrated_memory_db();
    // Only q2 is damaged. The sound rows q1 and q3 must not come back as a partial list, which
    // would hide that a queued write is missing.
    insert_rows(db, "biz-1", 3, "queued", "q");
    exec_ok(db, sql);
    auto items = list_pending(db, "biz-1");
    ASSERT_FALSE(items.has_value()) << sql;
    EXPECT_EQ(items.error().kind, DbError::Kind::Sqlite) << sql;
  }
}

// A retry needs the business, the exact reference and the failed status to match together. A miss
// on any of them is a successful call that answers false.
TEST(RetryFailed, PutsOnlyTheBusinesssFailedRowBackAndKeepsItsAttempts) {
  Db db = migrated_memory_db();
  insert_rows(db, "biz-1", 2, "failed", "f");  // f1 attempts 1, f2 attempts 2
  insert_rows(db, "biz-1", 1, "queued", "q");
  insert_rows(db, "biz-1", 1, "synced", "s");
  insert_rows(db, "biz-2", 1, "failed", "other");
  struct Case {
    const char* business_id;
    const char* client_ref;
    bool retried;
  } cases[] = {
      {"biz-1", "f2", true},  {"biz-1", "f2", false},  // the second time it is queued
      {"biz-1", "q1", false}, {"biz-1", "s1", false},     {"biz-1", "other1", false},
      {"biz-2", "f1", false}, {"biz-1", "nobody", false}, {"biz-1", "F1", false},
  };
  // The cases run in order on one store, and the second "f2" case relies on the first having
  // changed the row.
  for (const auto& c : cases) {
    auto retried = retry_failed(db, c.business_id, c.client_ref);
    ASSERT_TRUE(retried.has_value());
    EXPECT_EQ(*retried, c.retried) << c.business_id << " " << c.client_ref;
  }
  // The retry clears the error and sets the status, while attempts stays at 2. The two rows after
  // it show that a refused retry leaves its target as it was.
  EXPECT_EQ(row_of(db, "f2"), "biz-1|cash_movement|POST|/pos/shifts/1|{}|queued|2|~|~|t2|~");
  EXPECT_EQ(row_of(db, "f1"),
            "biz-1|cash_movement|POST|/pos/shifts/1|{}|failed|1|Shift is closed|~|t1|~");
  EXPECT_EQ(row_of(db, "other1"),
            "biz-2|cash_movement|POST|/pos/shifts/1|{}|failed|1|Shift is closed|~|t1|~");

  // Without the table the call reports an error, which callers can tell apart from false for no
  // matching row.
  auto bare = Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_FALSE(retry_failed(*bare, "biz-1", "f1").has_value());
}

// The text is compared whole, so key order counts. A missing error is written as null and its key
// is kept.
TEST(OutboxItem, JsonFormHasItsSixKeysInOrder) {
  EXPECT_EQ(json::write(OutboxItem{"dsk-1", "cash_movement", "failed", 3, "Shift is closed", "t"}),
            R"({"client_ref":"dsk-1","kind":"cash_movement","status":"failed","attempts":3,)"
            R"("error":"Shift is closed","created_at":"t"})");
  EXPECT_EQ(json::write(OutboxItem{"dsk-2", "pos_sale", "queued", 0, {}, "t"}),
            R"({"client_ref":"dsk-2","kind":"pos_sale","status":"queued","attempts":0,)"
            R"("error":null,"created_at":"t"})");
}

}  // namespace
}  // namespace qzt
