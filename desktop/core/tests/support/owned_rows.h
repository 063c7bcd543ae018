// Queued writes and till sales put into a store through their owners, the
// outbox's writer (outbox/row_writes.h) and the sales' (till/sale_rows.h),
// as the till, the interface and the imports leave them:
//   queue_row(db, {.client_ref = "dsk-a", .status = "failed", .error = "refused"});
//   insert_sale(db, {.client_ref = "dsk-a", .tendered_minor = 2000});
//   queue_sale(db, {.client_ref = "dsk-b"});   // the sale and its row, as the charge writes them
//   queue_row(db, sale_entry("tea", 2));        // a queued sale's row of one line, of biz-1
// A test whose point is a row no owner writes (a method other than POST, a
// value of another storage class, columns only a file brings) writes that
// row with SQL of its own, and says why.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "db/sqlite.h"
#include "outbox/row_writes.h"
#include "till/sale_rows.h"

namespace qzt::test {

// A row of the outbox. Its method is POST, as the writer makes every row.
struct OutboxEntry {
  std::string client_ref = "dsk-1";  // empty: a new "dsk-q<n>"
  std::string business_id = "B1";
  std::string status = "queued";  // "synced" (mark_row_synced) or "failed" (mark_failed)
  // failed: the refusal; queued: the last failure kept (keep_error)
  std::optional<std::string> error{};
  std::string payload_json = "{}";
  std::string kind = "pos_sale";
  std::string path = "/pos/sales";
  std::string created_at = "2024-01-31T12:00:00.000Z";
  std::optional<std::string> synced_at{};  // synced: when (else created_at)
  std::string result_json = "{}";          // synced: the server's answer
  int64_t attempts = 0;                    // requests counted (count_attempt)
};

// The row's id in the outbox, 0 when there is none.
inline int64_t outbox_id(Db& db, const std::string& client_ref) {
  auto select = db.prepare("SELECT id FROM outbox WHERE client_ref = ?1");
  if (!select) return 0;
  select->bind(1, client_ref);
  auto row = select->step();
  return row && *row ? select->integer(0).value_or(0) : 0;
}

// Queues the row (insert_outbox_row) and puts it in its status; answers its
// client reference. A store failure fails the test.
inline std::string queue_row(Db& db, const OutboxEntry& entry) {
  static int made = 0;
  const std::string ref =
      entry.client_ref.empty() ? "dsk-q" + std::to_string(++made) : entry.client_ref;
  auto queued = insert_outbox_row(
      db, {ref, entry.business_id, entry.kind, entry.path, entry.payload_json, entry.created_at});
  EXPECT_TRUE(queued.has_value()) << ref << ": " << queued.error().message;
  if (entry.status != "queued" && entry.status != "synced" && entry.status != "failed") {
    ADD_FAILURE() << "an outbox row is queued, synced or failed, not " << entry.status;
    return ref;
  }
  const int64_t id = outbox_id(db, ref);
  DbResult<> changed;
  for (int64_t n = 0; n < entry.attempts && changed; ++n) changed = count_attempt(db, id);
  if (changed && entry.status == "synced") {
    changed =
        mark_row_synced(db, ref, entry.result_json, entry.synced_at.value_or(entry.created_at));
  } else if (changed && entry.status == "failed") {
    changed = mark_failed(db, id, entry.error.value_or("refused"));
  } else if (changed && entry.error) {
    changed = keep_error(db, id, *entry.error);
  }
  EXPECT_TRUE(changed.has_value()) << ref << ": " << changed.error().message;
  return ref;
}

// A row of biz-1 queued at "t" under a new client reference, by default a
// till sale's.
inline OutboxEntry entry_of(const std::string& path, const std::string& payload,
                            const std::string& status = "queued",
                            const std::string& kind = "pos_sale",
                            const std::string& business = "biz-1") {
  return {.client_ref = "",
          .business_id = business,
          .status = status,
          .payload_json = payload,
          .kind = kind,
          .path = path,
          .created_at = "t"};
}

// A sale as its row stores it.
struct StoredSale {
  std::string client_ref = "dsk-1";
  std::string business_id = "B1";
  std::string provisional_no = "P-0001";
  std::optional<std::string> receipt_no{};
  std::optional<std::string> transaction_id{};
  std::string money_location_id = "CASH";
  std::string money_location_label = "Cash";
  std::optional<std::string> customer_name{};
  std::string currency = "UGX";
  int64_t total_minor = 1000;
  std::optional<int64_t> tendered_minor{};
  std::string lines_json = "[]";
  std::optional<std::string> fiscal_json{};
  std::string created_at = "2024-01-31T12:00:00.000Z";
  std::optional<std::string> returned_at{};
  std::optional<std::string> return_reason{};
  int64_t rounding_minor = 0;
};

// The sale's row alone (insert_sale_row): without a queued row the sale
// reads as synced, as one the previous version's or a backup's import brings.
inline void insert_sale(Db& db, const StoredSale& sale) {
  SaleRow row;
  row.client_ref = sale.client_ref;
  row.business_id = sale.business_id;
  row.provisional_no = sale.provisional_no;
  row.receipt_no = sale.receipt_no;
  row.transaction_id = sale.transaction_id;
  row.money_location_id = sale.money_location_id;
  row.money_location_label = sale.money_location_label;
  row.customer_name = sale.customer_name;
  row.currency = sale.currency;
  row.total_minor = sale.total_minor;
  row.tendered_minor = sale.tendered_minor;
  row.lines_json = sale.lines_json;
  row.fiscal_json = sale.fiscal_json;
  row.created_at = sale.created_at;
  row.returned_at = sale.returned_at;
  row.return_reason = sale.return_reason;
  row.rounding_minor = sale.rounding_minor;
  auto inserted = insert_sale_row(db, row);
  ASSERT_TRUE(inserted.has_value()) << sale.client_ref << ": " << inserted.error().message;
}

// A till sale queued for the server.
struct QueuedSale {
  std::string client_ref{};  // empty: a new "dsk-q<n>"
  std::string business_id = "biz_1";
  std::string payload_json = R"({"lines":[]})";
  std::string status = "queued";  // of its outbox row, as in OutboxEntry
};

// The sale, 1,500 in cash, and its outbox row with the payload, in one
// transaction as the charge writes them; answers its client reference.
inline std::string queue_sale(Db& db, const QueuedSale& sale) {
  constexpr char kAt[] = "2026-03-01T08:00:00.000Z";
  auto tx = Transaction::write(db);
  EXPECT_TRUE(tx.has_value()) << tx.error().message;
  const std::string ref = queue_row(db, {.client_ref = sale.client_ref,
                                         .business_id = sale.business_id,
                                         .status = sale.status,
                                         .payload_json = sale.payload_json,
                                         .created_at = kAt});
  insert_sale(db, {.client_ref = ref,
                   .business_id = sale.business_id,
                   .money_location_id = "m1",
                   .total_minor = 1500,
                   .created_at = kAt});
  auto committed = tx->commit();
  EXPECT_TRUE(committed.has_value()) << committed.error().message;
  return ref;
}

// The payload of a sale of one line.
inline std::string one_line_payload(const std::string& product_id, int64_t qty) {
  return nlohmann::json{{"lines", {{{"product_id", product_id}, {"qty", qty}}}}}.dump();
}

// A queued till sale of biz-1 of one line (entry_of).
inline OutboxEntry sale_entry(const std::string& product_id, int64_t qty,
                              const std::string& status = "queued") {
  return entry_of("/pos/sales", one_line_payload(product_id, qty), status);
}

}  // namespace qzt::test
