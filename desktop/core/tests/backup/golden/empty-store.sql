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










COMMIT;
