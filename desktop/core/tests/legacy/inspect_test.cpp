// The summary of an old database: counts by status, the old printer, who was
// signed in and the old business, each degrading to 0 or null.
#include "legacy/inspect.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "json/json.h"
#include "support/legacy_db.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;
using test::OldDatabase;
using test::TempDir;

// Compares the whole JSON text, so the order of the members, the compact spacing and the number
// and string types are all pinned, not just the values.
TEST(InspectLegacy, SummarisesTheSample) {
  TempDir dir;
  test::sample_legacy_db(dir / "qzt.db");
  auto summary = inspect_legacy(dir / "qzt.db");
  ASSERT_TRUE(summary.has_value()) << summary.error();
  // The path is pasted into the expected text unescaped, so this holds only while the temporary
  // folder's path has no character that JSON escapes, such as a quote or a backslash.
  EXPECT_EQ(json::write(*summary),
            R"({"path":")" + (dir / "qzt.db").string() +
                R"(","queued_sales":2,"queued_other":5,"failed":1,"held":1,)"
                R"("printer":"127.0.0.1:9101","signed_in_as":"owner@old.example",)"
                R"("business_id":"b-old"})");
}

// SQLite opens a zero-byte file as a valid database without tables. The summary must then succeed,
// with each missing table counting 0 and the missing meta values left empty, instead of failing on
// the first query.
TEST(InspectLegacy, AZeroByteFileCountsNothingAndKnowsNothing) {
  TempDir dir;
  test::write_bytes(dir / "qzt.db", {});
  auto summary = inspect_legacy(dir / "qzt.db");
  ASSERT_TRUE(summary.has_value()) << summary.error();
  EXPECT_EQ(*summary, (LegacyInspect{(dir / "qzt.db").string(), 0, 0, 0, 0, {}, {}, {}}));
}

// A file that cannot be opened as a database gives no partial summary: the caller gets the opening
// error word for word.
TEST(InspectLegacy, FailsWithTheOpeningText) {
  TempDir dir;
  const std::string text = "not a database";
  test::write_bytes(dir / "qzt.db", {text.begin(), text.end()});
  auto summary = inspect_legacy(dir / "qzt.db");
  ASSERT_FALSE(summary.has_value());
  EXPECT_EQ(summary.error(), "That file isn't a v0.37 database.");
}

// The summary's printer, signed_in_as and business_id for old meta values.
TEST(InspectLegacy, ReadsPrinterUserAndBusinessStrictly) {
  // One set of meta rows and the three optional values they must give. A meta value is a typed
  // cell, so a case can store a number where the reader expects text.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, test::OldCell>> meta;
    const char* expected;  // printer, signed_in_as, business_id as JSON
  };
  // The port falls back to 9100 when it is absent or not text, while a text port is kept even if
  // it is "x", and the host keeps its spaces. The mode must be exactly "escpos". For the user, a
  // present email member decides alone: null gives null and "" gives "", and the phone is used
  // only when the member is absent.
  const Case cases[] = {
      {"escpos without a port",
       {{"printer_mode", "escpos"}, {"escpos_host", "10.0.0.5"}},
       R"(["10.0.0.5:9100",null,null])"},
      {"a port stored as a number is no text",
       {{"printer_mode", "escpos"}, {"escpos_host", "10.0.0.5"}, {"escpos_port", 9101}},
       R"(["10.0.0.5:9100",null,null])"},
      {"host and port as stored",
       {{"printer_mode", "escpos"}, {"escpos_host", " shop-printer "}, {"escpos_port", "x"}},
       R"([" shop-printer :x",null,null])"},
      {"mode in capitals",
       {{"printer_mode", "ESCPOS"}, {"escpos_host", "10.0.0.5"}},
       R"([null,null,null])"},
      {"mode network",
       {{"printer_mode", "network"}, {"escpos_host", "10.0.0.5"}},
       R"([null,null,null])"},
      {"no host", {{"printer_mode", "escpos"}, {"escpos_host", ""}}, R"([null,null,null])"},
      {"email null: null, not the phone",
       {{"user_json", R"({"email":null,"phone_number":"+256700000000"})"}},
       R"([null,null,null])"},
      {"no email member: the phone",
       {{"user_json", R"({"phone_number":"+256700000000"})"}},
       R"([null,"+256700000000",null])"},
      {"an empty email counts",
       {{"user_json", R"({"email":"","phone_number":"1"})"}},
       R"([null,"",null])"},
      {"user_json not an object", {{"user_json", R"(["a@b.example"])"}}, R"([null,null,null])"},
      {"user_json not JSON", {{"user_json", "a@b.example"}}, R"([null,null,null])"},
      {"numeric business id",
       {{"me_json", R"({"active_business":{"id":42}})"}},
       R"([null,null,null])"},
      {"empty business id", {{"me_json", R"({"active_business":{"id":""}})"}}, R"([null,null,""])"},
      {"no active business", {{"me_json", R"({"active_business":null})"}}, R"([null,null,null])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so no meta row from an earlier case can supply a value that
    // this one leaves out.
    TempDir dir;
    {
      // The inner block destroys this connection before the summary is read, so the inspection
      // meets a file that nobody else holds.
      OldDatabase old(dir / "qzt.db");
      old.tables({"meta"});
      for (const auto& [key, value] : c.meta) old.meta(key, value);
    }
    auto summary = inspect_legacy(dir / "qzt.db");
    ASSERT_TRUE(summary.has_value()) << summary.error();
    // An absent optional becomes JSON null, which keeps it apart from an empty string: the empty
    // business id expects "" in the third place, the numeric one expects null.
    const nlohmann::json got = {
        summary->printer ? nlohmann::json(*summary->printer) : nullptr,
        summary->signed_in_as ? nlohmann::json(*summary->signed_in_as) : nullptr,
        summary->business_id ? nlohmann::json(*summary->business_id) : nullptr};
    EXPECT_EQ(got.dump(), c.expected);
  }
}

// Uses unequal numbers of queued and failed rows, so that a count taken from the wrong status or
// the wrong table shows up as a wrong number.
TEST(InspectLegacy, CountsOnlyQueuedAndFailedSalesAndEveryHeldTicket) {
  TempDir dir;
  {
    OldDatabase old(dir / "qzt.db");
    old.tables({"pending_sales", "pending_customers", "held_sales"});
    // pending_products without a status column counts 0.
    old.table("pending_products", {"client_ref", "payload_json", "created_at"});
    old.row("pending_products", {{"client_ref", "p1"}});
    old.table("pending_stock_moves", {"client_ref", "status"});
    // Of these five, one is queued and two are failed; "synced" and "QUEUED" match neither, as the
    // comparison is case-sensitive. The sales thus give 1 queued and 2 failed, and the stock moves
    // add 1 to queued_other.
    for (const char* status : {"queued", "failed", "failed", "synced", "QUEUED"}) {
      old.row("pending_sales", {{"client_ref", "s"}, {"status", status}});
      old.row("pending_stock_moves", {{"client_ref", "m"}, {"status", status}});
    }
    old.row("pending_customers", {{"client_ref", "c"}, {"status", "queued"}});
    // Held tickets count whatever their business: two different ones here, and a third row with a
    // numeric id and no business at all.
    old.row("held_sales", {{"id", "1"}, {"business_id", "b-1"}});
    old.row("held_sales", {{"id", "2"}, {"business_id", "b-2"}});
    old.row("held_sales", {{"id", 3}});
  }
  auto summary = inspect_legacy(dir / "qzt.db");
  ASSERT_TRUE(summary.has_value()) << summary.error();
  EXPECT_EQ(summary->queued_sales, 1);
  EXPECT_EQ(summary->failed, 2);
  EXPECT_EQ(summary->queued_other, 2);  // a customer and a stock move; failed ones nowhere
  EXPECT_EQ(summary->held, 3);
}

}  // namespace
}  // namespace qzt
