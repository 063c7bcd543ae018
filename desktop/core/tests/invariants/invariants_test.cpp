// The invariants the headers state end the program where the checks are on
// (invariant.h): each case breaks one as a caller's mistake would, and the
// program must stop there, naming it, rather than go on with a wrong value
// (a NULL for a parameter or a column, a count below zero, a number drawn
// outside its sale) or hang on its own lock.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "catalog/queued_sales.h"
#include "db/row_reader.h"
#include "db/sqlite.h"
#include "db/statement_cache.h"
#include "json/text_blocks.h"
#include "outbox/queue_counts.h"
#include "support/migrated_store.h"
#include "sync/push_rows.h"
#include "till/provisional_no.h"

namespace qzt {
namespace {

using test::memory_db;

// A statement of `sql` on a connection that outlives it (the cases end in
// the check, so nothing is closed).
Statement& prepared(const char* sql) {
  static Db db = memory_db();
  static std::optional<Statement> statement;
  statement = std::move(*db.prepare(sql));
  return *statement;
}

struct Breach {
  const char* name;
  void (*provoke)();
  const char* invariant;  // as the failure words it
};

const Breach kBreaches[] = {
    {"a value bound past the statement's parameters",
     [] { prepared("SELECT ?1").bind(2, int64_t{7}); },
     "a value is bound only to a parameter the statement has"},
    {"a step with a parameter left unbound",
     [] { (void)prepared("SELECT ?1, ?2").bind(1, int64_t{7}).step(); },
     "every parameter of a statement is bound before it steps"},
    {"a column read past the row's columns",
     [] {
       Statement& select = prepared("SELECT 1");
       (void)select.step();
       (void)select.optional_text(1);
     },
     "a column is read only within the row's columns"},
    {"a column read when the step gave no row",
     [] {
       Statement& select = prepared("SELECT 1 WHERE 0");
       (void)select.step();
       (void)select.optional_integer(0);
     },
     "a column is read only from a row that a step gave"},
    {"a row reader that stops short of its row",
     [] {
       Statement& select = prepared("SELECT 'id', 'name', 'payload'");
       (void)select.step();
       RowReader read(select, 1);
       (void)read.text();
       (void)read.finish(0);
     },
     "a row reader reads every column of its row"},
    {"a byte read from a block that was freed",
     [] {
       json::TextBlocks text(1);
       text.append("abc");
       text.free_before(2);
       (void)text.at(0);
     },
     "a byte is read only from a block not freed"},
    {"a byte read past the text",
     [] {
       json::TextBlocks text(2);
       text.append("abc");
       (void)text.at(3);
     },
     "a byte is read only within the text"},
    {"a fault's place asked for in a block that was freed",
     [] {
       json::TextBlocks text(1);
       text.append("a\nc");
       text.free_before(2);
       (void)text.place(1);
     },
     "a place is asked for only within the blocks not freed"},
    {"a transaction begun inside another",
     [] {
       Db db = memory_db();
       auto outer = Transaction::write(db);
       (void)Transaction::read(db);
     },
     "a transaction is not begun inside another"},
    {"a write transaction begun inside a read one",
     [] {
       Db db = memory_db();
       auto outer = Transaction::read(db);
       (void)Transaction::write(db);
     },
     "a transaction is not begun inside another"},
    {"a shared connection used after its lock is given up",
     [] {
       SharedDb store(memory_db());
       Db* db = &*store.lock();
       (void)db->exec("SELECT 1");
     },
     "a shared connection is used only under its lock"},
    {"a shared connection's cached statement taken without its lock",
     [] {
       SharedDb store(memory_db());
       Db* db = &*store.lock();
       (void)db->cached("SELECT 1");
     },
     "a shared connection is used only under its lock"},
    {"a shared connection's statement prepared without its lock",
     [] {
       SharedDb store(memory_db());
       Db* db = &*store.lock();
       (void)db->prepare("SELECT 1");
     },
     "a shared connection is used only under its lock"},
    {"a statement handed back to the cache twice",
     [] {
       Db db = memory_db();
       StatementCache cache(db.handle());
       auto taken = cache.take("SELECT 1");
       cache.give_back(taken->entry, taken->stmt);
       cache.give_back(taken->entry, taken->stmt);
     },
     "a statement comes back to the cache once, from its one user"},
    {"the store's lock asked for again by its holder",
     [] {
       SharedDb store(memory_db());
       auto held = store.lock();
       auto again = store.lock();
     },
     "the store's lock is not asked for again by its holder"},
    {"the snapshot reader asked for under the store's lock",
     [] {
       SharedDb store(memory_db(), memory_db());
       auto held = store.lock();
       auto reader = store.lock_reader();
     },
     "the snapshot reader is not asked for under the store's lock"},
    {"the snapshot reader asked for again by its holder",
     [] {
       SharedDb store(memory_db(), memory_db());
       auto held = store.lock_reader();
       auto again = store.lock_reader();
     },
     "the snapshot reader's lock is not asked for again"},
    {"a kept outbox count below zero",
     [] {
       Db db = test::migrated_memory_db();
       test::exec_ok(
           db, "INSERT INTO outbox_counts (business_id, status, n) VALUES ('B1', 'queued', -1)");
       (void)queue_counts(db, "B1");
     },
     "the outbox's kept counts are never below zero"},
    {"a provisional number drawn outside a transaction",
     [] {
       Db db = test::migrated_memory_db();
       (void)next_provisional_no(db, "B1");
     },
     "a provisional number is drawn inside the sale's transaction"},
    {"the queued sales taken off the stock outside a transaction",
     [] {
       Db db = test::migrated_memory_db();
       (void)deduct_queued_sales(db, "B1");
     },
     "the queued sales are taken off inside the caller's transaction"},
    {"a row marked synced outside a transaction",
     [] {
       Db db = test::migrated_memory_db();
       (void)record_accepted(db, QueuedRow{1, "ref-1", "pos_sale", "POST", "/pos/sales", "{}"},
                             nlohmann::json::object(), "2026-01-01T00:00:00Z");
     },
     "a row is marked synced inside a transaction, with its sale's receipt"},
};

TEST(Invariants, EachBrokenOneEndsTheProgramNamingIt) {
  if (!QZT_CHECKS) GTEST_SKIP() << "this build has the checks off (QZT_CHECKS)";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Breach& breach : kBreaches) {
    SCOPED_TRACE(breach.name);
    // A case whose check is missing may hang (the lock asked for twice): the
    // alarm ends it, and the message then is not the invariant's.
    EXPECT_DEATH(
        {
          alarm(20);
          breach.provoke();
        },
        std::string("invariant broken: ") + breach.invariant);
  }
}

// What the checks must let pass: numbers the SQL skips need no value, and a
// reader's caller may read the row's last columns itself.
TEST(Invariants, WhatIsNoFaultPasses) {
  Db db = memory_db();
  auto skipped = db.prepare("SELECT ?1 + ?3");
  ASSERT_TRUE(skipped.has_value());
  auto row = skipped->bind(1, int64_t{2}).bind(3, int64_t{5}).step();
  ASSERT_TRUE(row.has_value() && *row);
  EXPECT_EQ(skipped->integer(0).value_or(0), 7);

  auto select = db.prepare("SELECT 'id', 'payload'");
  ASSERT_TRUE(select.has_value());
  ASSERT_TRUE(select->step().value_or(false));
  RowReader read(*select, 1);
  const std::string id = read.text();
  EXPECT_EQ(read.finish(id).value_or(""), "id");
  EXPECT_EQ(select->text(1).value_or(""), "payload");
}

}  // namespace
}  // namespace qzt
