// Reported writes of the web interface: decoding, the routing table, and what
// each route leaves in the store.
#include "local_cache/web_mutation.h"

#include <gtest/gtest.h>

#include <string>

#include "local_cache/store_rows.h"
#include "support/migrated_store.h"

namespace qzt {
namespace {

using nlohmann::json;
using test::exec_ok;
using test::kAt;
using test::migrated_memory_db;
using test::overrides_text;
using test::products_text;
using test::snapshots_text;
using A = MutationAction;

// A write arrives as an object with named fields or as a list in the order method, path, body,
// result, offline flag. The list may stop after the path, so 2 to 5 values are read while 1 and 6
// are refused.
TEST(WebMutationIn, ReadsAnObjectOrTwoToFiveValues) {
  struct Case {
    const char* text;
    // Compared as a part of the message, so a case may name just the piece that matters, such as
    // "invalid type".
    const char* error;  // "" when it reads
    WebMutationIn expected;
  };
  // The defaults are what leaving a field out gives: null for body and result, false for the flag.
  auto in = [](const char* method, const char* path, json body = nullptr, json result = nullptr,
               bool offline = false) {
    return WebMutationIn{method, path, std::move(body), std::move(result), offline};
  };
  // Unknown fields are skipped, but a repeated known one is an error. A null result reads like an
  // absent one, while a null isOffline is refused. The method keeps its letter case here;
  // upper-casing comes later, in apply_web_mutation.
  const Case cases[] = {
      {R"({"method":"post","path":"/products","extra":[1]})", "", in("post", "/products")},
      {R"({"method":"POST","path":"/p","body":{"a":1},"result":{"id":"x"},"isOffline":true})", "",
       in("POST", "/p", json{{"a", 1}}, json{{"id", "x"}}, true)},
      {R"({"method":"POST","path":"/p","result":null})", "", in("POST", "/p")},
      {R"(["PUT","/p"])", "", in("PUT", "/p")},
      {R"(["PUT","/p",null,[1],true])", "", in("PUT", "/p", nullptr, json::array({1}), true)},
      {R"(["PUT"])", "invalid length 1, expected struct WebMutationIn", in("", "")},
      {R"(["PUT","/p",null,null,false,1])", "invalid length 6, expected struct WebMutationIn",
       in("", "")},
      {R"({"path":"/p"})", "missing field `method`", in("", "")},
      {R"({"method":"POST","path":"/p","method":"PUT"})", "duplicate field `method`", in("", "")},
      {R"({"method":"POST","path":7})", "invalid type: integer `7`, expected a string", in("", "")},
      {R"({"method":"POST","path":"/p","isOffline":"yes"})", "invalid type", in("", "")},
      {R"({"method":"POST","path":"/p","isOffline":null})", "invalid type: null", in("", "")},
      {R"("POST /p")", "expected struct WebMutationIn", in("", "")},
  };
  for (const auto& c : cases) {
    // The full name is needed because the using declaration above makes plain json mean the
    // nlohmann type, not the namespace with read in it.
    auto read = qzt::json::read<WebMutationIn>(c.text);
    if (*c.error == '\0') {
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message;
      EXPECT_EQ(read->method, c.expected.method) << c.text;
      EXPECT_EQ(read->path, c.expected.path) << c.text;
      EXPECT_EQ(read->body, c.expected.body) << c.text;
      EXPECT_EQ(read->result, c.expected.result) << c.text;
      EXPECT_EQ(read->is_offline, c.expected.is_offline) << c.text;
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_NE(read.error().message.find(c.error), std::string::npos)
          << c.text << ": " << read.error().message;
    }
  }
}

// Routing looks at the method, the path and the result together. Rows are tried in order, so a
// path that fails a product or customer row can still end as a snapshot, or as nothing when the
// result is null.
TEST(RouteMutation, TheFirstMatchingRowDecides) {
  struct Case {
    const char* method;
    const char* path;
    const char* result;
    MutationRoute expected;
  };
  const char* kId = R"({"id":"p1"})";
  // A change carries neither id nor path. A removal does carry its id, as it needs no record in
  // the result.
  auto change = [](A action) { return MutationRoute{action, "", ""}; };
  // The id is the path's piece as written: a%20b stays undecoded.
  auto removal = [](A action, const char* id) { return MutationRoute{action, id, ""}; };
  // The key joins method and path, so a PUT and a PATCH of one path are kept side by side.
  auto snap = [](const char* path) { return MutationRoute{A::Snapshot, "", path}; };
  auto none = [] { return MutationRoute{A::Nothing, "", ""}; };
  // A trailing slash makes /products/p1/ no removal: with an id in the result it is a change, with
  // null nothing. An id of 5 is enough for a change, as only an object with that key is asked for.
  // The units exclusion also takes in "unitsets", yet "credits" is an ordinary customer id. Only
  // null counts as no result, so false is kept as a snapshot.
  const Case cases[] = {
      // Row 1 and 2: the collections, POST only.
      {"POST", "/products", kId, change(A::ProductChange)},
      {"POST", "/products", "null", change(A::ProductChange)},
      {"PUT", "/products", kId, snap("mutation:PUT:/products")},
      {"PUT", "/products", "null", none()},
      {"POST", "/customers", "{}", change(A::CustomerChange)},
      {"PATCH", "/customers", "{}", snap("mutation:PATCH:/customers")},
      // Rows 3 and 4: one product.
      {"DELETE", "/products/p1", "null", removal(A::ProductDelete, "p1")},
      {"DELETE", "/products/a%20b", "{}", removal(A::ProductDelete, "a%20b")},
      {"DELETE", "/products/p1/", kId, change(A::ProductChange)},
      {"DELETE", "/products/p1/", "null", none()},
      {"DELETE", "/products/p1/stock", R"({"x":1})", snap("mutation:DELETE:/products/p1/stock")},
      {"PATCH", "/products/p1", R"({"id":5})", change(A::ProductChange)},
      {"POST", "/products/p1/stock-receipts", kId, change(A::ProductChange)},
      {"PATCH", "/products/p1", R"({"name":"x"})", snap("mutation:PATCH:/products/p1")},
      {"PATCH", "/products/p1", R"([{"id":"p1"}])", snap("mutation:PATCH:/products/p1")},
      {"PATCH", "/products/categories/c1", R"({"id":"c1"})",
       snap("mutation:PATCH:/products/categories/c1")},
      {"PATCH", "/products/units/u1", R"({"id":"u1"})", snap("mutation:PATCH:/products/units/u1")},
      {"DELETE", "/products/unitsets", "null", none()},
      {"DELETE", "/products/categories", "null", none()},
      {"POST", "/products/", kId, snap("mutation:POST:/products/")},
      {"DELETE", "/products//p1", kId, snap("mutation:DELETE:/products//p1")},
      // Rows 5 and 6: one customer, exactly three pieces.
      {"DELETE", "/customers/c1", "null", removal(A::CustomerDelete, "c1")},
      {"PATCH", "/customers/c1", R"({"name":"x"})", change(A::CustomerChange)},
      {"PATCH", "/customers/c1", "[]", snap("mutation:PATCH:/customers/c1")},
      {"PATCH", "/customers/c1/notes", R"({"id":"c1"})",
       snap("mutation:PATCH:/customers/c1/notes")},
      {"DELETE", "/customers/c1/", "null", none()},
      {"POST", "/customers/credit", R"({"id":"c1"})", snap("mutation:POST:/customers/credit")},
      {"DELETE", "/customers/credit", "null", none()},
      {"PATCH", "/customers/credits", "{}", change(A::CustomerChange)},
      // Rows 7 and 8: everything else, the sign-in family never kept.
      {"POST", "/invoices", R"({"id":"i1"})", snap("mutation:POST:/invoices")},
      {"POST", "/invoices", "false", snap("mutation:POST:/invoices")},
      {"POST", "/invoices", "null", none()},
      {"POST", "/PRODUCTS", kId, snap("mutation:POST:/PRODUCTS")},
      {"POST", "/auth/login", R"({"token":"t"})", none()},
      {"POST", "/auth/me", R"({"id":"u"})", none()},
      {"POST", "/auth", R"({"token":"t"})", none()},
      {"POST", "/authors", "{}", snap("mutation:POST:/authors")},
      {"GET", "", "1", snap("mutation:GET:")},
  };
  for (const auto& c : cases) {
    const MutationRoute route = route_mutation(c.method, c.path, json::parse(c.result));
    EXPECT_EQ(route, c.expected) << c.method << " " << c.path << " " << c.result;
    // Worked out from the expected action, so removals count as catalog changes just like upserts;
    // only snapshots and ignored writes do not.
    const bool catalog = c.expected.action != A::Snapshot && c.expected.action != A::Nothing;
    EXPECT_EQ(route.catalog_change(), catalog) << c.method << " " << c.path;
  }
}

// Runs a write as JSON text through both steps, reading and applying, against one store per test.
// Calls within a test build on each other's rows.
class ApplyWebMutation : public ::testing::Test {
 protected:
  // Hands back the raw outcome for tests that expect an error. The check on reading is an EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  DbResult<bool> apply(const char* mutation_json, const char* at = kAt) {
    auto mutation = qzt::json::read<WebMutationIn>(mutation_json);
    EXPECT_TRUE(mutation.has_value()) << mutation_json;
    return apply_web_mutation(db_, "biz-1", *mutation, at);
  }
  // For writes that must succeed. The answer is whether the write was a catalog change, not
  // whether a row was written, so false is the normal result for a snapshot.
  bool applied(const char* mutation_json, const char* at = kAt) {
    auto outcome = apply(mutation_json, at);
    EXPECT_TRUE(outcome.has_value()) << mutation_json << ": " << outcome.error().message;
    return outcome.value_or(false);
  }
  // GoogleTest builds a new fixture object for each test, so each one starts with an empty,
  // migrated store.
  Db db_ = migrated_memory_db();
};

// Without the upper-casing, "post" would miss the POST row, and without the cut,
// "/products?page=2" would not equal the collection's path.
TEST_F(ApplyWebMutation, TheMethodIsUpperCasedAndTheQueryCutBeforeRouting) {
  EXPECT_TRUE(
      applied(R"({"method":"post","path":"/products?page=2","result":{"id":"p1","name":"Tea"}})"));
  EXPECT_EQ(products_text(db_), "p1@biz-1 Tea price=0 qty=0 active=1");
  EXPECT_EQ(snapshots_text(db_), "");
  // Nothing is trimmed: " post" is not POST.
  EXPECT_FALSE(applied(R"({"method":" post","path":"/products?x","result":{"id":"p2"}})"));
  EXPECT_FALSE(applied(R"({"method":"pAtCh","path":"/invoices/7?full=1","result":[1]})"));
  // The space before POST survives into the key and sorts ahead of the P of PATCH, which is why
  // that snapshot comes first. The query is missing from both keys.
  EXPECT_EQ(snapshots_text(db_), R"(biz-1 mutation: POST:/products={"id":"p2"} | )"
                                 R"(biz-1 mutation:PATCH:/invoices/7=[1])");
  EXPECT_EQ(products_text(db_), "p1@biz-1 Tea price=0 qty=0 active=1");
}

// The product row is written both times; the flag decides only about the override. The online
// repeat removes the override and leaves the row with its price of 900.
TEST_F(ApplyWebMutation, AnOfflineChangeIsKeptAndTheSameChangeOnlineClearsIt) {
  EXPECT_TRUE(applied(
      R"({"method":"PATCH","path":"/products/p1","result":{"id":"p1","price_minor":900,"name":"Tea"},"isOffline":true})"));
  EXPECT_EQ(overrides_text(db_),
            R"(biz-1:product/p1 upsert {"id":"p1","name":"Tea","price_minor":900})");
  EXPECT_TRUE(applied(
      R"({"method":"PATCH","path":"/products/p1","result":{"id":"p1","price_minor":900,"name":"Tea"}})"));
  EXPECT_EQ(overrides_text(db_), "");
  EXPECT_EQ(products_text(db_), "p1@biz-1 Tea price=900 qty=0 active=1");
}

// The route is chosen by method and path, so the answer is true even where the result has no id to
// write under. A numeric id such as 12 is not usable either: the id has to be a text that is not
// empty.
TEST_F(ApplyWebMutation, ARecordWithoutAUsableIdWritesNothingAndStillCountsAsACatalogChange) {
  for (const char* result : {"null", "{}", R"({"id":""})", R"({"id":12})", R"("p1")"}) {
    const std::string mutation =
        std::string(R"({"method":"POST","path":"/products","isOffline":true,"result":)") + result +
        "}";
    EXPECT_TRUE(applied(mutation.c_str())) << result;
  }
  EXPECT_TRUE(applied(R"({"method":"POST","path":"/customers","isOffline":true,"result":{}})"));
  EXPECT_EQ(products_text(db_), "");
  EXPECT_EQ(overrides_text(db_), "");
  EXPECT_EQ(snapshots_text(db_), "");
  // The catalog's business is not noted either, so such a write leaves no trace in meta under this
  // key.
  EXPECT_EQ(test::scalar(db_, "SELECT count(*) FROM meta WHERE key = 'catalog_business_id'"), 0);
}

// The query is cut before the key is made, so both calls write to mutation:POST:/invoices. The
// second result replaces the first whole and brings its own time; the keys read back sorted
// because nlohmann objects keep them so.
TEST_F(ApplyWebMutation, ASnapshotIsReplacedByTheNextResultOfItsPath) {
  EXPECT_FALSE(applied(R"({"method":"POST","path":"/invoices","result":{"n":1}})",
                       "2026-03-01T08:00:00.000Z"));
  EXPECT_FALSE(applied(R"({"method":"POST","path":"/invoices?draft=1","result":{"n":2,"a":[]}})",
                       "2026-03-01T09:00:00.000Z"));
  EXPECT_EQ(snapshots_text(db_), R"(biz-1 mutation:POST:/invoices={"a":[],"n":2})");
  EXPECT_EQ(test::text_of(db_, "SELECT updated_at FROM api_snapshots"), "2026-03-01T09:00:00.000Z");
}

TEST_F(ApplyWebMutation, AFailedCatalogWriteIsAnsweredAndAFailedSnapshotIsDropped) {
  // Dropping the table makes the snapshot write fail. The call still has to answer false without
  // an error, since a lost snapshot must not fail the write being reported.
  exec_ok(db_, "DROP TABLE api_snapshots");
  EXPECT_FALSE(applied(R"({"method":"POST","path":"/invoices","result":{"n":1}})"));

  // The product row is written before the override fails, and stays.
  exec_ok(db_, "DROP TABLE local_overrides");
  // Goes through apply, as applied would count the expected error as a failure. The offline flag
  // is needed: without it no override would be written for the missing table to refuse.
  auto failed =
      apply(R"({"method":"POST","path":"/products","result":{"id":"p1"},"isOffline":true})");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(db_error_text(failed.error()), "local database: no such table: local_overrides");
  EXPECT_EQ(products_text(db_), "p1@biz-1 Unnamed price=0 qty=0 active=1");
}

}  // namespace
}  // namespace qzt
