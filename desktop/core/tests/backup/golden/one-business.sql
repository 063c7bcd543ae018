-- ============================================================================
-- Quorvel (QZT Desktop) — Automatic Local SQL Backup & Export
-- Generated UTC : 2024-05-31T12:00:00.000Z
-- App Version   : 2.0.6
-- Business      : Corner Shop
-- Business ID   : biz-1
-- Signed-in User: owner@example.com
-- Format        : Standard SQLite / ANSI SQL (safe for backup, export & migration)
-- ============================================================================

BEGIN TRANSACTION;

CREATE TABLE IF NOT EXISTS qzt_backup_info (
  key   TEXT PRIMARY KEY,
  value TEXT
);
INSERT OR REPLACE INTO qzt_backup_info (key, value) VALUES ('format_version', '1');
INSERT OR REPLACE INTO qzt_backup_info (key, value) VALUES ('app_version', '2.0.6');
INSERT OR REPLACE INTO qzt_backup_info (key, value) VALUES ('exported_at', '2024-05-31T12:00:00.000Z');
INSERT OR REPLACE INTO qzt_backup_info (key, value) VALUES ('user_id', 'user-1');
INSERT OR REPLACE INTO qzt_backup_info (key, value) VALUES ('user_email', 'owner@example.com');
INSERT OR REPLACE INTO qzt_backup_info (key, value) VALUES ('business_id', 'biz-1');
INSERT OR REPLACE INTO qzt_backup_info (key, value) VALUES ('business_name', 'Corner Shop');
INSERT OR REPLACE INTO qzt_backup_info (key, value) VALUES ('base_currency', 'UGX');

CREATE TABLE IF NOT EXISTS meta (
  key   TEXT PRIMARY KEY,
  value TEXT
);

CREATE TABLE IF NOT EXISTS products (
  id              TEXT PRIMARY KEY,
  business_id     TEXT NOT NULL,
  name            TEXT NOT NULL,
  category        TEXT,
  price_minor     INTEGER NOT NULL DEFAULT 0,
  currency        TEXT NOT NULL,
  sku             TEXT,
  barcode         TEXT,
  unit_label      TEXT,
  track_stock     INTEGER NOT NULL DEFAULT 0,
  available_qty   INTEGER NOT NULL DEFAULT 0,
  image_thumb_url TEXT,
  is_active       INTEGER NOT NULL DEFAULT 1,
  raw_json        TEXT,
  unit            TEXT NOT NULL DEFAULT 'each',
  unit_scale      INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS money_locations (
  id            TEXT PRIMARY KEY,
  business_id   TEXT NOT NULL,
  type          TEXT NOT NULL,
  label         TEXT NOT NULL,
  currency      TEXT NOT NULL,
  balance_minor INTEGER NOT NULL DEFAULT 0,
  branch_id     TEXT,
  sort_order    INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS customers (
  id                   TEXT PRIMARY KEY,
  business_id          TEXT NOT NULL,
  name                 TEXT NOT NULL,
  phone                TEXT,
  credit_balance_minor INTEGER NOT NULL DEFAULT 0,
  credit_limit_minor   INTEGER
);

CREATE TABLE IF NOT EXISTS outbox (
  id           INTEGER PRIMARY KEY AUTOINCREMENT,
  client_ref   TEXT NOT NULL UNIQUE,
  business_id  TEXT NOT NULL,
  kind         TEXT NOT NULL,
  method       TEXT NOT NULL,
  path         TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  status       TEXT NOT NULL DEFAULT 'queued',
  attempts     INTEGER NOT NULL DEFAULT 0,
  error        TEXT,
  result_json  TEXT,
  created_at   TEXT NOT NULL,
  synced_at    TEXT
);

CREATE TABLE IF NOT EXISTS sales (
  client_ref           TEXT PRIMARY KEY,
  business_id          TEXT NOT NULL,
  provisional_no       TEXT NOT NULL,
  receipt_no           TEXT,
  transaction_id       TEXT,
  money_location_id    TEXT NOT NULL,
  money_location_label TEXT NOT NULL,
  customer_name        TEXT,
  currency             TEXT NOT NULL,
  total_minor          INTEGER NOT NULL,
  tendered_minor       INTEGER,
  lines_json           TEXT NOT NULL,
  fiscal_json          TEXT,
  created_at           TEXT NOT NULL,
  returned_at          TEXT,
  return_reason        TEXT,
  rounding_minor       INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS held_sales (
  id            TEXT PRIMARY KEY,
  business_id   TEXT NOT NULL,
  label         TEXT NOT NULL,
  customer_name TEXT,
  lines_json    TEXT NOT NULL,
  total_minor   INTEGER NOT NULL,
  currency      TEXT NOT NULL,
  created_at    TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS local_overrides (
  business_id  TEXT NOT NULL,
  entity_kind  TEXT NOT NULL,
  entity_id    TEXT NOT NULL,
  op           TEXT NOT NULL,
  data_json    TEXT,
  updated_at   TEXT NOT NULL,
  PRIMARY KEY (business_id, entity_kind, entity_id)
);

CREATE TABLE IF NOT EXISTS api_snapshots (
  business_id  TEXT NOT NULL,
  path         TEXT NOT NULL,
  data_json    TEXT NOT NULL,
  updated_at   TEXT NOT NULL,
  PRIMARY KEY (business_id, path)
);

INSERT OR REPLACE INTO meta (key, value) VALUES ('device:filing', '{"auto_save":true}');
INSERT OR REPLACE INTO meta (key, value) VALUES ('last_note', NULL);
INSERT OR REPLACE INTO meta (key, value) VALUES ('lock_pin', '{"salt":"ab","hash":"cd"}');
INSERT OR REPLACE INTO meta (key, value) VALUES ('provisional_seq:biz-1', '7');

INSERT OR REPLACE INTO products (id, business_id, name, category, price_minor, currency, sku, barcode, unit_label, track_stock, available_qty, image_thumb_url, is_active, raw_json, unit, unit_scale) VALUES ('p-1', 'biz-1', 'Nulled', NULL, 0, 'UGX', 'SKU-1', NULL, 'kg', 0, 0, NULL, 0, NULL, 'kg', 1000);
INSERT OR REPLACE INTO products (id, business_id, name, category, price_minor, currency, sku, barcode, unit_label, track_stock, available_qty, image_thumb_url, is_active, raw_json, unit, unit_scale) VALUES ('p-2', 'biz-1', 'O''Brien''s tea', 'Drinks', 2500, 'UGX', NULL, '600123', NULL, 1, -5, NULL, 1, '{"id":"p-2"}', 'each', 1);

INSERT OR REPLACE INTO money_locations (id, business_id, type, label, currency, balance_minor, branch_id, sort_order) VALUES ('loc-a', 'biz-1', 'mobile_money', 'MoMo', 'UGX', -150, 'br-1', 2);
INSERT OR REPLACE INTO money_locations (id, business_id, type, label, currency, balance_minor, branch_id, sort_order) VALUES ('loc-b', 'biz-1', 'cash', 'Till', 'UGX', 0, NULL, 2);

INSERT OR REPLACE INTO customers (id, business_id, name, phone, credit_balance_minor, credit_limit_minor) VALUES ('c-1', 'biz-1', 'Ann
Lines', NULL, -5, NULL);

INSERT OR REPLACE INTO sales (client_ref, business_id, provisional_no, receipt_no, transaction_id, money_location_id, money_location_label, customer_name, currency, total_minor, tendered_minor, lines_json, fiscal_json, created_at, returned_at, return_reason, rounding_minor) VALUES ('dsk-1', 'biz-1', 'P-0001', 'R-1', 'tx-1', 'loc-b', 'Till', 'Ann', 'UGX', 0, NULL, '[]', '{"fiscal_no":"F1"}', '2024-05-31T09:00:00.000Z', '2024-05-31T11:00:00.000Z', 'wrong item', 0);
INSERT OR REPLACE INTO sales (client_ref, business_id, provisional_no, receipt_no, transaction_id, money_location_id, money_location_label, customer_name, currency, total_minor, tendered_minor, lines_json, fiscal_json, created_at, returned_at, return_reason, rounding_minor) VALUES ('dsk-2', 'biz-1', 'P-0002', NULL, NULL, 'loc-b', 'Till', NULL, 'UGX', 2500, 3000, '[{"product_id":"p-2","qty":1}]', NULL, '2024-05-31T10:00:00.000Z', NULL, NULL, -50);


INSERT OR REPLACE INTO outbox (client_ref, business_id, kind, method, path, payload_json, status, attempts, error, result_json, created_at, synced_at) VALUES ('dsk-2', 'biz-1', 'pos_sale', 'POST', '/pos/sales', '{"client_ref":"dsk-2"}', 'queued', 0, NULL, NULL, '2024-05-31T10:00:00.000Z', NULL);
INSERT OR REPLACE INTO outbox (client_ref, business_id, kind, method, path, payload_json, status, attempts, error, result_json, created_at, synced_at) VALUES ('dsk-1', 'biz-1', 'pos_sale', 'POST', '/pos/sales', '{"client_ref":"dsk-1"}', 'synced', 1, NULL, '{"receipt_no":"R-1"}', '2024-05-31T09:00:00.000Z', '2024-05-31T09:00:05.000Z');

INSERT OR REPLACE INTO local_overrides (business_id, entity_kind, entity_id, op, data_json, updated_at) VALUES ('biz-1', 'product', 'local-1', 'upsert', '{"name":"New"}', '2024-05-31T08:00:00.000Z');

INSERT OR REPLACE INTO api_snapshots (business_id, path, data_json, updated_at) VALUES ('biz-1', '/customers', 'not json', '2024-05-31T07:00:00.000Z');
INSERT OR REPLACE INTO api_snapshots (business_id, path, data_json, updated_at) VALUES ('biz-1', '/reports', '{"x":1}', '2024-05-31T07:00:00.000Z');

COMMIT;
