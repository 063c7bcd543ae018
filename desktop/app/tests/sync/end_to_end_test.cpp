// The sync thread and the commands together against the fake cloud: a till
// that sold while the server was away, replies lost on the way back, a till
// that keeps selling while the server holds a sale, a sale that stays
// pending money until synced and is then returned, and sales of records
// whose "local-" ids will never get a server id.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "sync/sync_fixture.h"

namespace qzt {
namespace {

using namespace std::chrono_literals;
using fake::Fault;
using test::queue_sale;
using test::text_of;

// One bag of sugar, paid in cash.
constexpr char kCharge[] =
    R"({"request":{"lines":[{"product_id":"p1","qty":1}],"money_location_id":"m1"}})";

class SyncEndToEnd : public testing::SyncFixture {
 protected:
  SyncEndToEnd() {
    cloud_.set_products(
        {{{"id", "p1"}, {"name", "Sugar"}, {"price_minor", 5000}, {"currency", "UGX"}}});
    cloud_.set_locations(
        {{{"id", "m1"}, {"type", "cash"}, {"label", "Cash"}, {"currency", "UGX"}}});
  }

  nlohmann::json last_status() {
    return nlohmann::json::parse(shell_.events_named("session").back().payload_json);
  }
  std::string charge(const std::string& product_id) {
    auto sale =
        call("charge", nlohmann::json{{"request",
                                       {{"lines", {{{"product_id", product_id}, {"qty", 1}}}},
                                        {"money_location_id", "m1"}}}}
                           .dump());
    EXPECT_TRUE(sale.ok) << sale.text;
    return sale.ok ? nlohmann::json::parse(sale.text)["client_ref"].get<std::string>() : "";
  }
  nlohmann::json sync_now() {
    auto pass = call("sync_now");
    EXPECT_TRUE(pass.ok) << pass.text;
    return pass.ok ? nlohmann::json::parse(pass.text) : nlohmann::json();
  }
  // The outbox row's "status error".
  std::string row(const std::string& client_ref) {
    return text_of(*db().lock(),
                   "SELECT status || ' ' || coalesce(error, '-') FROM outbox"
                   " WHERE client_ref = '" +
                       client_ref + "'");
  }
  bool wait_for_requests_to(std::string_view path, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (requests_to(path) < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
};

TEST_F(SyncEndToEnd, SalesChargedOfflineGoOutInOrderOnceTheServerIsBack) {
  start_thread();
  wake_sync(state());  // the first pass fills the mirror the till sells from
  ASSERT_TRUE(wait_for_session_events(1));
  ASSERT_EQ(last_status()["catalog_ready"], true);

  cloud_.set_offline(true);
  std::vector<std::string> refs;
  for (int i = 1; i <= 3; ++i) {
    auto sale = call("charge", kCharge);
    ASSERT_TRUE(sale.ok) << sale.text;
    refs.push_back(nlohmann::json::parse(sale.text)["client_ref"]);
    // The charge's own event, then the event of the pass it woke.
    ASSERT_TRUE(wait_for_session_events(1 + 2 * i));
  }
  auto offline = last_status();
  EXPECT_EQ(offline["queue"]["queued"], 3);
  EXPECT_TRUE(offline["last_sync_error"].get<std::string>().starts_with("can't reach the server"))
      << offline["last_sync_error"];
  EXPECT_EQ(cloud_.bookings().size(), 0u);

  cloud_.set_offline(false);
  wake_sync(state());
  ASSERT_TRUE(wait_for_session_events(8));
  std::vector<std::string> keys;
  for (const auto& booking : cloud_.bookings_at("/pos/sales")) {
    keys.push_back(booking.key);
    EXPECT_EQ(booking.body["client_ref"], booking.key);
  }
  EXPECT_EQ(keys, refs);
  for (size_t i = 0; i < refs.size(); ++i) {
    EXPECT_EQ(text_of(*db().lock(),
                      "SELECT receipt_no || ' ' || transaction_id FROM sales WHERE client_ref = '" +
                          refs[i] + "'"),
              "R-000" + std::to_string(i + 1) + " txn_" + std::to_string(i + 1));
  }
  auto online = last_status();
  EXPECT_EQ(online["queue"]["queued"], 0);
  EXPECT_EQ(online["queue"]["failed"], 0);
  EXPECT_EQ(online["catalog_ready"], true);
  EXPECT_EQ(online["last_sync_error"], nullptr);
}

// The sale goes over the connection that GET /auth/me opened. When the
// server books it and drops that connection without a word, libcurl sends
// it again at once over a new one, with the same key.
TEST_F(SyncEndToEnd, AReplyLostOnAKeptConnectionIsSentAgainAtOnceAndBookedOnce) {
  queue_sale(*db().lock(), {.client_ref = "dsk-1"});
  Fault lost = Fault::lost_reply();
  lost.times = 1;
  cloud_.add_fault("POST", "/pos/sales", lost);
  auto pass = call("sync_now");
  ASSERT_TRUE(pass.ok) << pass.text;
  EXPECT_EQ(nlohmann::json::parse(pass.text)["push"]["pushed"], 1);
  EXPECT_EQ(cloud_.bookings_at("/pos/sales").size(), 1u);
  std::vector<std::string> keys;
  for (const auto& r : cloud_.requests()) {
    if (r.path == "/pos/sales") keys.push_back(r.header("Idempotency-Key").value_or(""));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"dsk-1", "dsk-1"}));
  EXPECT_EQ(text_of(*db().lock(), "SELECT status || ' ' || attempts FROM outbox"), "synced 1");
  EXPECT_EQ(text_of(*db().lock(), "SELECT receipt_no FROM sales"), "R-0001");
}

TEST_F(SyncEndToEnd, AReplyLostOnTheWayBackIsSentAgainWithTheSameKeyAndBookedOnce) {
  queue_sale(*db().lock(), {.client_ref = "dsk-1"});
  // Lost twice: the sale's reply, and that of libcurl's resend.
  Fault lost = Fault::lost_reply();
  lost.times = 2;
  cloud_.add_fault("POST", "/pos/sales", lost);
  auto first = call("sync_now");
  ASSERT_TRUE(first.ok) << first.text;
  EXPECT_NE(nlohmann::json::parse(first.text)["push"]["stopped"], nullptr);
  EXPECT_EQ(cloud_.bookings_at("/pos/sales").size(), 1u) << "the server booked it";
  EXPECT_EQ(text_of(*db().lock(), "SELECT status FROM outbox"), "queued");

  auto second = call("sync_now");
  ASSERT_TRUE(second.ok) << second.text;
  EXPECT_EQ(nlohmann::json::parse(second.text)["push"]["pushed"], 1);
  EXPECT_EQ(cloud_.bookings_at("/pos/sales").size(), 1u);
  std::vector<std::string> keys;
  for (const auto& r : cloud_.requests()) {
    if (r.path == "/pos/sales") keys.push_back(r.header("Idempotency-Key").value_or(""));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"dsk-1", "dsk-1", "dsk-1"}));
  EXPECT_EQ(text_of(*db().lock(), "SELECT status || ' ' || attempts FROM outbox"), "synced 2");
  EXPECT_EQ(text_of(*db().lock(), "SELECT receipt_no FROM sales"), "R-0001");
}

TEST_F(SyncEndToEnd, TheTillSellsWhileTheServerHoldsASale) {
  ASSERT_TRUE(call("sync_now").ok);  // the mirror the till sells from
  ASSERT_TRUE(call("charge", kCharge).ok);
  Fault held = Fault::slow(2s);
  held.times = 1;
  cloud_.add_fault("POST", "/pos/sales", held);
  auto syncing = shell_.invoke_async("main", "sync_now", "{}");
  ASSERT_TRUE(wait_for_requests_to("/pos/sales", 1));

  auto products = call("products");
  EXPECT_TRUE(products.ok) << products.text;
  auto sale = call("charge", kCharge);
  EXPECT_TRUE(sale.ok) << sale.text;
  auto queued =
      call("outbox_enqueue", R"({"kind":"cash_movement","path":"/pos/shifts/s1/cash-movements",)"
                             R"("payload":{"amount_minor":100}})");
  EXPECT_TRUE(queued.ok) << queued.text;
  EXPECT_EQ(syncing.wait_for(0s), std::future_status::timeout)
      << "the commands answered while the sale was still held";

  ASSERT_EQ(syncing.wait_for(30s), std::future_status::ready);
  auto report = nlohmann::json::parse(syncing.get().text);
  EXPECT_EQ(report["push"]["pushed"], 1) << "what was queued meanwhile waits for the next run";
  EXPECT_EQ(report["pulled"], true);
  auto next = call("sync_now");
  ASSERT_TRUE(next.ok) << next.text;
  EXPECT_EQ(nlohmann::json::parse(next.text)["push"]["pushed"], 2);
}

TEST_F(SyncEndToEnd, ASaleIsPendingUntilSyncedThenReturnedThroughTheServer) {
  ASSERT_TRUE(call("sync_now").ok);  // the mirror the till sells from
  auto charged = call("charge", kCharge);
  ASSERT_TRUE(charged.ok) << charged.text;
  const std::string ref = nlohmann::json::parse(charged.text)["client_ref"];
  const std::string args = nlohmann::json{{"clientRef", ref}, {"reason", "damaged"}}.dump();

  auto queued = nlohmann::json::parse(call("sale", nlohmann::json{{"clientRef", ref}}.dump()).text);
  EXPECT_EQ(queued["status"], "queued");
  EXPECT_EQ(nlohmann::json::parse(call("pending_money").text).size(), 1u);
  EXPECT_EQ(call("sale_return", args).text,
            "This sale hasn't reached the server yet. Sync first, then return it.");

  ASSERT_TRUE(call("sync_now").ok);
  auto synced = nlohmann::json::parse(call("sale", nlohmann::json{{"clientRef", ref}}.dump()).text);
  EXPECT_EQ(synced["status"], "synced");
  EXPECT_EQ(synced["receipt_no"], "R-0001");
  EXPECT_EQ(synced["transaction_id"], "txn_1");
  EXPECT_EQ(call("pending_money").text, "[]");

  auto returned = call("sale_return", args);
  ASSERT_TRUE(returned.ok) << returned.text;
  EXPECT_EQ(nlohmann::json::parse(returned.text)["return_reason"], "damaged");
  ASSERT_EQ(cloud_.sale_returns().size(), 1u);
  EXPECT_EQ(cloud_.sale_returns()[0].transaction_id, "txn_1");
  auto recent = nlohmann::json::parse(call("recent_sales").text);
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0], nlohmann::json::parse(returned.text));
}

// The interface made a product offline and sold it; the server refused its
// create, so the interface's queue drained without a remap. The sale waits
// while a remap may still come, then is set aside and the later sales go.
TEST_F(SyncEndToEnd, ASaleOfAnOfflineProductTheServerNeverCreatedHoldsBackNoLaterSale) {
  sync_now();  // the mirror the till sells from
  const nlohmann::json made_offline = {
      {"id", "local-prod-9"}, {"name", "Scones"}, {"price_minor", 2000}, {"currency", "UGX"}};
  ASSERT_TRUE(call("local_apply_mutation", nlohmann::json{{"event",
                                                           {{"method", "POST"},
                                                            {"path", "/products"},
                                                            {"result", made_offline},
                                                            {"isOffline", true}}}}
                                               .dump())
                  .ok);
  const std::string waiting = charge("local-prod-9");
  const std::string later = charge("p1");

  cloud_.set_products(
      {{{"id", "p1"}, {"name", "Sugar"}, {"price_minor", 5500}, {"currency", "UGX"}}});
  auto still_waits = sync_now();
  const std::string waiting_text =
      "Waiting for offline item (local-prod-9) to finish syncing first.";
  EXPECT_EQ(still_waits["push"]["stopped"], waiting_text);
  EXPECT_EQ(still_waits["error"], waiting_text);
  EXPECT_EQ(still_waits["pulled"], true) << "the catalog stays fresh while a row waits";
  EXPECT_EQ(test::scalar(*db().lock(), "SELECT price_minor FROM products WHERE id = 'p1'"), 5500);
  EXPECT_EQ(row(waiting), "queued -");
  EXPECT_EQ(row(later), "queued -");

  ASSERT_TRUE(call("local_queue_drained").ok);
  auto after_drain = sync_now();
  EXPECT_EQ(after_drain["push"]["pushed"], 1);
  EXPECT_EQ(after_drain["push"]["failed"], 1);
  EXPECT_EQ(after_drain["error"], nullptr);
  EXPECT_EQ(row(waiting),
            "failed Offline item (local-prod-9) never got a server id, so this"
            " can't be sent.");
  EXPECT_EQ(row(later), "synced -");
  EXPECT_EQ(
      text_of(*db().lock(), "SELECT receipt_no FROM sales WHERE client_ref = '" + later + "'"),
      "R-0001");
  EXPECT_EQ(call("outbox_retry", nlohmann::json{{"clientRef", waiting}}.dump()).text, "true");
  EXPECT_EQ(row(waiting), "queued -");
}

// The server's own catalog holds an id that begins "local-": it is the
// server's id, so no remap will come, and a sale of it goes as it is.
TEST_F(SyncEndToEnd, ASaleOfAServerProductWhoseIdBeginsLocalIsSent) {
  cloud_.set_products(
      {{{"id", "p1"}, {"name", "Sugar"}, {"price_minor", 5000}, {"currency", "UGX"}},
       {{"id", "local-shop-1"}, {"name", "Salt"}, {"price_minor", 1000}, {"currency", "UGX"}}});
  sync_now();
  const std::string first = charge("local-shop-1");
  const std::string later = charge("p1");
  auto pass = sync_now();
  EXPECT_EQ(pass["push"]["pushed"], 2);
  EXPECT_EQ(pass["error"], nullptr);
  EXPECT_EQ(row(first), "synced -");
  EXPECT_EQ(row(later), "synced -");
  ASSERT_EQ(cloud_.bookings_at("/pos/sales").size(), 2u);
  EXPECT_EQ(cloud_.bookings_at("/pos/sales")[0].body["lines"][0]["product_id"], "local-shop-1");
}

}  // namespace
}  // namespace qzt
