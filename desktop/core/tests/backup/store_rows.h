// Rows for the backup tests: a store with one row in every exported table
// for business "biz-1" (texts with a quote, a NUL, a line feed; a negative
// number; NULLs) and some rows of "biz-2", and the BackupInfo of a fixed
// moment.
#pragma once

#include <string>

#include "backup/info.h"
#include "db/sqlite.h"
#include "support/migrated_store.h"
#include "support/owned_rows.h"

namespace qzt::test {

// Builds fixed inputs for the backup tests: a BackupInfo whose fields are constants apart from the
// business id, and rows with constant ids and times, so an export of them can be compared with
// stored text. add_rows writes seven tables by plain SQL, then adds outbox rows through queue_row
// and sales through insert_sale, tied together by client_ref. Its inserts replace nothing, so it
// needs a store where these ids are not yet taken.
inline BackupInfo fixed_info(std::string business_id = "biz-1") {
  return BackupInfo{"2.0.6",
                    "2024-05-31T12:00:00.000Z",
                    "user-1",
                    "owner@example.com",
                    std::move(business_id),
                    "Corner Shop",
                    "UGX"};
}

// The rows of the golden export, "biz-1" and "biz-2" alike.
inline void add_rows(Db& db) {
  // Products and money locations go in against their id order (p-2 before p-1, loc-b before
  // loc-a), and both locations share sort_order 2, so insertion order cannot pass for sorting by
  // id. The NUL is built with char(0) because a C string would end at it, while the line feed in
  // the customer's name is a real line break inside the raw string and must stay unindented.
  exec_ok(db, R"sql(
INSERT INTO meta (key, value) VALUES
  ('device:filing', '{"auto_save":true}'),
  ('lock_pin', '{"salt":"ab","hash":"cd"}'),
  ('lock:attempts', '3'),
  ('LOCK:other', 'x'),
  ('session_json', '{"user":{}}'),
  ('provisional_seq:biz-1', '7'),
  ('last_note', NULL);
INSERT INTO products (id, business_id, name, category, price_minor, currency, sku, barcode,
  unit_label, track_stock, available_qty, image_thumb_url, is_active, raw_json, unit, unit_scale)
VALUES
  ('p-2', 'biz-1', 'O''Brien''s tea', 'Drinks', 2500, 'UGX', NULL, '600123', NULL, 1, -5, NULL,
   1, '{"id":"p-2"}', 'each', 1),
  ('p-1', 'biz-1', 'Nul' || char(0) || 'led', NULL, 0, 'UGX', 'SKU-1', NULL, 'kg', 0, 0, NULL,
   0, NULL, 'kg', 1000),
  ('q-1', 'biz-2', 'Other shop''s bread', NULL, 900, 'KES', NULL, NULL, NULL, 0, 0, NULL, 1,
   NULL, 'each', 1);
INSERT INTO money_locations (id, business_id, type, label, currency, balance_minor, branch_id,
  sort_order)
VALUES ('loc-b', 'biz-1', 'cash', 'Till', 'UGX', 0, NULL, 2),
       ('loc-a', 'biz-1', 'mobile_money', 'MoMo', 'UGX', -150, 'br-1', 2);
INSERT INTO customers (id, business_id, name, phone, credit_balance_minor, credit_limit_minor)
VALUES ('c-1', 'biz-1', 'Ann
Lines', NULL, -5, NULL),
       ('c-2', 'biz-2', 'Bob', '+256700000000', 100, 5000);
INSERT INTO local_overrides (business_id, entity_kind, entity_id, op, data_json, updated_at)
VALUES ('biz-1', 'product', 'local-1', 'upsert', '{"name":"New"}', '2024-05-31T08:00:00.000Z');
INSERT INTO api_snapshots (business_id, path, data_json, updated_at)
VALUES ('biz-2', '/a', '[]', '2024-05-30T00:00:00.000Z'),
       ('biz-1', '/reports', '{"x":1}', '2024-05-31T07:00:00.000Z'),
       ('biz-1', '/customers', 'not json', '2024-05-31T07:00:00.000Z');
)sql");
  // Goes in before dsk-1 although it was created an hour later, so insertion order and time order
  // differ here too.
  queue_row(db, {.client_ref = "dsk-2",
                 .business_id = "biz-1",
                 .payload_json = R"({"client_ref":"dsk-2"})",
                 .created_at = "2024-05-31T10:00:00.000Z"});
  // The receipt number R-1 in the result is also the receipt_no of the dsk-1 sale below; change
  // both together.
  queue_row(db, {.client_ref = "dsk-1",
                 .business_id = "biz-1",
                 .status = "synced",
                 .payload_json = R"({"client_ref":"dsk-1"})",
                 .created_at = "2024-05-31T09:00:00.000Z",
                 .synced_at = "2024-05-31T09:00:05.000Z",
                 .result_json = R"({"receipt_no":"R-1"})",
                 .attempts = 1});
  // The other business's row, with an error text and no sale of its own below.
  queue_row(db, {.client_ref = "dsk-9",
                 .business_id = "biz-2",
                 .status = "failed",
                 .error = "refused",
                 .created_at = "2024-05-30T09:00:00.000Z",
                 .attempts = 3});
  // Still without receipt_no and transaction_id, as its outbox row is not synced. The total of
  // 2500 is one p-2 at its price, and rounding_minor supplies a negative amount.
  insert_sale(db, {.client_ref = "dsk-2",
                   .business_id = "biz-1",
                   .provisional_no = "P-0002",
                   .money_location_id = "loc-b",
                   .money_location_label = "Till",
                   .total_minor = 2500,
                   .tendered_minor = 3000,
                   .lines_json = R"([{"product_id":"p-2","qty":1}])",
                   .created_at = "2024-05-31T10:00:00.000Z",
                   .rounding_minor = -50});
  // The counterpart with the optional fields filled: receipt, transaction, customer, fiscal data
  // and a return two hours after the sale. Its total is 0, which an export must keep apart from
  // NULL.
  insert_sale(db, {.client_ref = "dsk-1",
                   .business_id = "biz-1",
                   .provisional_no = "P-0001",
                   .receipt_no = "R-1",
                   .transaction_id = "tx-1",
                   .money_location_id = "loc-b",
                   .money_location_label = "Till",
                   .customer_name = "Ann",
                   .total_minor = 0,
                   .fiscal_json = R"({"fiscal_no":"F1"})",
                   .created_at = "2024-05-31T09:00:00.000Z",
                   .returned_at = "2024-05-31T11:00:00.000Z",
                   .return_reason = "wrong item"});
}

}  // namespace qzt::test
