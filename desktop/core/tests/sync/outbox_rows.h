// Queued writes put into a store as the till, the interface and the imports
// leave them, and the fake cloud's view of what reached it. Till sales and
// their rows come from test::queue_sale (support/owned_rows.h).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/sqlite.h"
#include "fake_cloud.h"
#include "support/owned_rows.h"

namespace qzt::test {

struct QueuedWrite {
  std::string client_ref;
  std::string kind = "pos_sale";
  std::string method = "POST";
  std::string path = "/pos/sales";
  std::string payload_json = R"({"lines":[]})";
  std::string business_id = "biz_1";
};

// A POST row goes in through the outbox's writer (queue_row). The writer
// queues nothing else: a row with another method comes only from a backup
// file, whose import writes it whole, so such a row is put in with SQL; so
// is one with an empty reference, for which queue_row would make one.
inline void queue_write(Db& db, const QueuedWrite& write) {
  constexpr char kAt[] = "2026-03-01T08:00:00.000Z";
  if (write.method == "POST" && !write.client_ref.empty()) {
    queue_row(db, {.client_ref = write.client_ref,
                   .business_id = write.business_id,
                   .payload_json = write.payload_json,
                   .kind = write.kind,
                   .path = write.path,
                   .created_at = kAt});
    return;
  }
  auto insert = db.prepare(
      "INSERT INTO outbox (client_ref, business_id, kind, method, path, payload_json, created_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  ASSERT_TRUE(insert.has_value());
  auto ran = insert->bind(1, write.client_ref)
                 .bind(2, write.business_id)
                 .bind(3, write.kind)
                 .bind(4, write.method)
                 .bind(5, write.path)
                 .bind(6, write.payload_json)
                 .bind(7, kAt)
                 .run();
  ASSERT_TRUE(ran.has_value()) << ran.error().message;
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
