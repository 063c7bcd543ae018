// Queued writes and till sales put straight into a store, as the till, the
// interface and the imports leave them, and the fake cloud's view of what
// reached it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/sqlite.h"
#include "fake_cloud.h"

namespace qzt::test {

struct QueuedWrite {
  std::string client_ref;
  std::string kind = "pos_sale";
  std::string method = "POST";
  std::string path = "/pos/sales";
  std::string payload_json = R"({"lines":[]})";
  std::string business_id = "biz_1";
};

inline void queue_write(Db& db, const QueuedWrite& write) {
  auto insert = db.prepare(
      "INSERT INTO outbox (client_ref, business_id, kind, method, path, payload_json, created_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, '2026-03-01T08:00:00.000Z')");
  ASSERT_TRUE(insert.has_value());
  auto ran = insert->bind(1, write.client_ref)
                 .bind(2, write.business_id)
                 .bind(3, write.kind)
                 .bind(4, write.method)
                 .bind(5, write.path)
                 .bind(6, write.payload_json)
                 .run();
  ASSERT_TRUE(ran.has_value()) << ran.error().message;
}

// A till sale with its queued row, in one transaction as the till writes them.
inline void queue_sale(Db& db, const std::string& client_ref,
                       const std::string& business_id = "biz_1",
                       const std::string& payload_json = R"({"lines":[]})") {
  auto tx = Transaction::write(db);
  ASSERT_TRUE(tx.has_value());
  queue_write(db, {client_ref, "pos_sale", "POST", "/pos/sales", payload_json, business_id});
  auto insert = db.prepare(
      "INSERT INTO sales (client_ref, business_id, provisional_no, money_location_id,"
      " money_location_label, currency, total_minor, lines_json, created_at)"
      " VALUES (?1, ?2, 'P-0001', 'm1', 'Cash', 'UGX', 1500, '[]', '2026-03-01T08:00:00.000Z')");
  ASSERT_TRUE(insert.has_value());
  ASSERT_TRUE(insert->bind(1, client_ref).bind(2, business_id).run().has_value());
  ASSERT_TRUE(tx->commit().has_value());
}

// The requests other than GET that reached the server, as
// "METHOD path key body".
inline std::vector<std::string> writes_received(const fake::FakeCloud& cloud) {
  std::vector<std::string> out;
  for (const auto& request : cloud.requests()) {
    if (request.method == "GET") continue;
    out.push_back(request.method + " " + request.path + " " +
                  request.header("Idempotency-Key").value_or("<no key>") + " " + request.body);
  }
  return out;
}

// The paths of the GET requests that reached the server, in order.
inline std::vector<std::string> reads_received(const fake::FakeCloud& cloud) {
  std::vector<std::string> out;
  for (const auto& request : cloud.requests()) {
    if (request.method == "GET") out.push_back(request.path);
  }
  return out;
}

}  // namespace qzt::test
