/*
 * Moves the unsent work, held tickets and printer settings of the old till's database into the new
 * store. import_legacy holds the old database, reads its business id and queued customer names,
 * then runs the four other steps of Run inside one write transaction. The names come first because
 * sales() looks them up. The steps share the connections, the fallback business and the counts in
 * result; the first error ends the run before the commit. Only after the commit is the old file
 * renamed.
 */
#include "legacy/import.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "db/meta.h"
#include "db/meta_keys.h"
#include "db/row_reader.h"
#include "files.h"
#include "json/json_text.h"
#include "json/strict.h"
#include "legacy/lines.h"
#include "legacy/old_db.h"
#include "legacy/old_json.h"
#include "legacy/pending.h"
#include "legacy/rows.h"
#include "outbox/words.h"
#include "till/held_rows.h"
#include "till/sale_rows.h"

namespace qzt {

namespace {

constexpr std::string_view kSaleLocationLabel = "From the old till";
constexpr int64_t kDefaultPrinterPort = 9100;

// One queued row of pending_sales, as read.
struct OldSale {
  std::string client_ref;
  std::string payload_json;
  std::optional<std::string> preview_json;
  std::string created_at;
  std::optional<std::string> business_id;
  int64_t old_rowid = 0;  // for the log
};

// One ticket set aside in held_sales, as read.
struct OldHeld {
  std::string id;
  std::string label;
  std::string payload_json;
  std::string created_at;
  std::optional<std::string> business_id;
};

// The reads follow the column order of the SELECT in sales(), so a column moved in one place must
// be moved in the other. The rowid, selected last, is left to the caller.
std::optional<OldSale> map_pending_sale(const Statement& row) {
  RowReader read(row);
  OldSale sale;
  sale.client_ref = read.text();
  sale.payload_json = read.text();
  sale.preview_json = read.optional_text();
  sale.created_at = read.text();
  sale.business_id = read.optional_text();
  return row_or_none(read.finish(std::move(sale)));
}

// Reads in the column order of the SELECT in held_tickets().
std::optional<OldHeld> map_held_sale(const Statement& row) {
  RowReader read(row);
  OldHeld held;
  held.id = read.text();
  held.label = read.text();
  held.payload_json = read.text();
  held.created_at = read.text();
  held.business_id = read.optional_text();
  return row_or_none(read.finish(std::move(held)));
}

// local_id -> name of the old version's queued customers; the first of a
// repeated local_id stands.
using QueuedCustomers = std::unordered_map<std::string, std::string>;

std::optional<std::pair<std::string, std::string>> map_queued_customer_name(const Statement& row) {
  RowReader read(row);
  std::string local_id = read.text();
  std::string name = read.text();
  return row_or_none(read.finish(std::make_pair(std::move(local_id), std::move(name))));
}

std::string sqlite_text(DbError error) { return std::move(error.message); }

// Everything one run carries from step to step.
class Run {
 public:
  // The run keeps references to both databases and a view of the time text, so all three must
  // outlive it.
  Run(Db& old, Db& store, std::string default_business, std::string_view now)
      : old_(old),
        store_(store),
        outbox_(store),
        default_business_(std::move(default_business)),
        now_(now) {}

  std::expected<void, std::string> queued_customers();
  std::expected<void, std::string> sales();
  std::expected<void, std::string> other_writes();
  std::expected<void, std::string> held_tickets();
  std::expected<void, std::string> printer();

  LegacyImportResult result;

 private:
  // An empty id counts as none, so a row with "" goes to the default business like a row with
  // NULL.
  const std::string& business_of(const std::optional<std::string>& own) const {
    return own && !own->empty() ? *own : default_business_;
  }
  std::expected<void, std::string> insert_sale(const OldSale& old_sale, int64_t number);

  Db& old_;
  Db& store_;
  LegacyOutboxWriter outbox_;
  std::string default_business_;
  std::string_view now_;
  QueuedCustomers customers_;
};

std::expected<void, std::string> Run::queued_customers() {
  // A missing table is no error: the step then has nothing to take over. The other steps that ask
  // this treat it the same way.
  auto exists = legacy_table_exists(old_, "pending_customers");
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return {};
  auto select =
      old_.prepare("SELECT local_id, name FROM pending_customers WHERE status = 'queued'");
  if (!select) return std::unexpected(legacy_error_text(select.error()));
  auto rows =
      read_legacy_rows<std::pair<std::string, std::string>>(*select, map_queued_customer_name);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // emplace leaves an existing entry untouched, which is what lets the first name stand.
  for (auto& [local_id, name] : *rows) customers_.emplace(std::move(local_id), std::move(name));
  return {};
}

std::expected<void, std::string> Run::sales() {
  auto exists = legacy_table_exists(old_, "pending_sales");
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return {};
  // The answer is put into the SELECT below as the column's expression, so the positions that
  // map_pending_sale reads do not shift. The same goes for the business id.
  auto preview = legacy_column_or_null(old_, "pending_sales", "receipt_preview_json");
  if (!preview) return std::unexpected(std::move(preview.error()));
  auto business = legacy_column_or_null(old_, "pending_sales", "business_id");
  if (!business) return std::unexpected(std::move(business.error()));
  std::vector<OldSale> rows;
  {
    auto select = old_.prepare(
        fmt::format("SELECT client_ref, payload_json, {}, created_at, {}, rowid FROM pending_sales "
                    "WHERE status = 'queued' ORDER BY created_at",
                    *preview, *business));
    if (!select) return std::unexpected(legacy_error_text(select.error()));
    auto read = read_legacy_rows<OldSale>(*select, [](const Statement& row) {
      std::optional<OldSale> sale = map_pending_sale(row);
      if (sale) sale->old_rowid = legacy_rowid(row);
      return sale;
    });
    if (!read) return std::unexpected(std::move(read.error()));
    // The rows are copied out so that the statement on the old database is finished before the
    // first insert into the store.
    rows = std::move(*read);
  }
  // Every sale read takes the next number, also one the outbox holds already.
  int64_t number = 0;
  for (const OldSale& row : rows) {
    // Counted before the check, so a skipped sale uses up its number too: if the second of three
    // is skipped, the others become V037-001 and V037-003.
    ++number;
    if (auto reason = unqueueable_reason(row.client_ref, kSalesPath)) {
      log_skipped_row("pending_sales", row.old_rowid, row.client_ref, *reason);
      ++result.skipped;
      continue;
    }
    // An error here ends the whole import, unlike the skipped row above, which is only logged and
    // counted.
    if (auto inserted = insert_sale(row, number); !inserted) return inserted;
  }
  return {};
}

// Puts one sale into the outbox for sending and adds a sale row for it to the store. The outbox
// comes first, because its answer tells whether the sale was taken in before.
std::expected<void, std::string> Run::insert_sale(const OldSale& row, int64_t number) {
  auto parsed = json::parse_value(row.payload_json);
  // JSON null passes as an empty payload. Text that does not parse, or an array, string, number or
  // boolean, stops the run, since the payload is what gets sent.
  if (!parsed || !(parsed->is_object() || parsed->is_null())) {
    return std::unexpected(fmt::format("A queued sale ({}) is unreadable", row.client_ref));
  }
  nlohmann::json payload = parsed->is_null() ? nlohmann::json::object() : std::move(*parsed);
  // The row's own reference replaces whatever the payload held, so the payload and the outbox
  // entry carry the same one.
  payload["client_ref"] = row.client_ref;
  if (auto customer_id = json::string_member(payload, "customer_id")) {
    if (auto found = customers_.find(*customer_id); found != customers_.end()) {
      // That customer is queued for creation below: the server gets it by name.
      payload["customer_id"] = nullptr;
      payload["customer_name"] = found->second;
    }
  }
  const std::string& business = business_of(row.business_id);
  auto inserted = outbox_.insert(row.client_ref, business, outbox_kind::kPosSale, kSalesPath,
                                 payload, row.created_at);
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  // Returning here leaves out the sale row as well, so a repeated import counts the sale without
  // writing it again.
  if (!*inserted) {
    ++result.already_here;
    return {};
  }
  ++result.sales;

  // The preview only feeds the local sale row, so a missing one does not stop the import: the row
  // then gets no lines, a total of 0 and an empty currency.
  const nlohmann::json preview = row.preview_json ? parsed_or_null(*row.preview_json) : nullptr;
  nlohmann::json lines = nlohmann::json::array();
  int64_t lines_total = 0;
  if (const nlohmann::json* old_lines = json::find_member(preview, "lines");
      old_lines && old_lines->is_array()) {
    for (const nlohmann::json& old_line : *old_lines) {
      nlohmann::json line = convert_sale_line(old_line);
      // The sum is taken from the converted lines, not from the old ones, so it agrees with what
      // is stored in lines_json.
      add_in_range(lines_total, line["line_total_minor"].get<int64_t>());
      lines.push_back(std::move(line));
    }
  }
  // The preview's own total wins. The sum of the lines stands in when total_minor is missing or is
  // not a JSON integer, for instance 12.5 or "1250".
  const int64_t total = json::integer_member(preview, "total_minor").value_or(lines_total);

  SaleRow sale;
  sale.client_ref = row.client_ref;
  sale.business_id = business;
  // Three digits are the least, not the most: 7 gives V037-007 and 1000 gives V037-1000.
  sale.provisional_no = fmt::format("V037-{:03}", number);
  sale.money_location_id = json::string_member(payload, "money_location_id").value_or("");
  sale.money_location_label = kSaleLocationLabel;
  // Read from the payload after the customer swap above, so the name of a customer still queued
  // shows up here too.
  sale.customer_name = json::string_member(payload, "customer_name");
  sale.currency = json::string_member(preview, "currency").value_or("");
  sale.total_minor = total;
  sale.lines_json = json_text(lines);
  sale.created_at = row.created_at;
  if (auto added = insert_sale_row_if_new(store_, sale); !added) {
    return std::unexpected(db_error_text(added.error()));
  }
  return {};
}

// Takes over the four remaining pending tables through one shared conversion, which gathers their
// counts.
std::expected<void, std::string> Run::other_writes() {
  auto money_location = legacy_first_money_location(old_);
  if (!money_location) return std::unexpected(std::move(money_location.error()));
  LegacyConversion conversion{old_, outbox_, default_business_, std::move(*money_location)};
  struct Table {
    const char* name;
    const char* query;
    // The function that is given the rows of this table's query and turns a row into an outbox
    // row, or into none.
    std::optional<LegacyOutboxRow> (*map)(const Statement&, const LegacyConversion&);
  };
  // The queries still hold the {biz} mark here; they are handed to import_pending_table as they
  // stand.
  static constexpr Table kTables[] = {
      {"pending_customers",
       "SELECT client_ref, name, phone, created_at, {biz}, rowid FROM pending_customers "
       "WHERE status = 'queued'",
       map_pending_customer},
      {"pending_products",
       "SELECT client_ref, payload_json, created_at, {biz}, rowid FROM pending_products "
       "WHERE status = 'queued'",
       map_pending_product},
      {"pending_stock_moves",
       "SELECT client_ref, product_id, kind, payload_json, created_at, {biz}, rowid "
       "FROM pending_stock_moves WHERE status = 'queued'",
       map_pending_stock_move},
      {"pending_cash_movements",
       "SELECT client_ref, shift_id, payload_json, created_at, {biz}, rowid FROM "
       "pending_cash_movements "
       "WHERE status = 'queued'",
       map_pending_cash_movement},
  };
  for (const Table& table : kTables) {
    if (auto done = import_pending_table(conversion, table.name, table.query, table.map); !done) {
      return done;
    }
  }
  // The conversion counts on its own, so its numbers are added to result, where sales() has
  // already counted its skipped and repeated rows.
  result.other_writes += conversion.other_writes;
  result.already_here += conversion.already_here;
  result.skipped += conversion.skipped;
  return {};
}

// Converts held tickets and remembers each one taken in by a key in the store's meta table. That
// key, not the held row, decides on a later run whether the ticket is skipped.
std::expected<void, std::string> Run::held_tickets() {
  auto exists = legacy_table_exists(old_, "held_sales");
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return {};
  auto business = legacy_column_or_null(old_, "held_sales", "business_id");
  if (!business) return std::unexpected(std::move(business.error()));
  std::vector<OldHeld> rows;
  {
    auto select = old_.prepare(
        fmt::format("SELECT id, label, payload_json, created_at, {} FROM held_sales", *business));
    if (!select) return std::unexpected(legacy_error_text(select.error()));
    auto read = read_legacy_rows<OldHeld>(*select, map_held_sale);
    if (!read) return std::unexpected(std::move(read.error()));
    rows = std::move(*read);
  }
  for (const OldHeld& row : rows) {
    const nlohmann::json payload = parsed_or_null(row.payload_json);
    const nlohmann::json* old_lines = json::find_member(payload, "lines");
    nlohmann::json lines = nlohmann::json::array();
    if (old_lines && old_lines->is_array()) {
      for (const nlohmann::json& old_line : *old_lines) {
        // A line that cannot be converted is dropped while the rest of the ticket is kept.
        if (auto line = convert_held_line(old_line)) lines.push_back(std::move(*line));
      }
    }
    // This also covers a payload that is unreadable or has no array of lines. Such a ticket gets
    // no key and is not counted. Past this point old_lines is an array with at least one element.
    if (lines.empty()) continue;  // nothing to take back at the till
    // Taken in before: it is held still, or was taken back (and perhaps sold).
    const std::string taken_key = meta_key::v037_held(row.id);
    auto taken = meta_get(store_, taken_key);
    if (!taken) return std::unexpected(db_error_text(taken.error()));
    if (*taken) continue;

    std::optional<std::string> currency;
    // The old ticket has its currency on the lines, so the first old line speaks for all of them,
    // even if that line itself was dropped in the conversion.
    if (old_lines->size() > 0) currency = json::string_member((*old_lines)[0], "currency");
    // The prefix marks the ticket's origin in its id: old id 42 becomes v037-42. The total is
    // worked out from the old lines, not from the converted ones.
    auto added = insert_held_row_if_new(
        store_, HeldRow{.id = "v037-" + row.id,
                        .business_id = business_of(row.business_id),
                        .label = row.label,
                        .customer_name = json::string_member(payload, "customer_name"),
                        .lines_json = json_text(lines),
                        .total_minor = held_lines_total(*old_lines),
                        .currency = currency.value_or(""),
                        .created_at = row.created_at});
    if (!added) return std::unexpected(sqlite_text(std::move(added.error())));
    if (*added) ++result.held;
    // Set in the same transaction as the row, and also when the row was there already, so the next
    // run passes the ticket by without trying the insert.
    if (auto marked = meta_set(store_, taken_key, now_); !marked) {
      return std::unexpected(db_error_text(marked.error()));
    }
  }
  return {};
}

// Carries the old network printer over as one JSON settings value, but only where the store has no
// printer setting yet.
std::expected<void, std::string> Run::printer() {
  auto stored = meta_get(store_, meta_key::kDevicePrinter);
  if (!stored) return std::unexpected(db_error_text(stored.error()));
  if (*stored) return {};  // the user's own settings stay, an empty value too
  // Every old setting is read first: one the file fails under fails the run.
  std::unordered_map<std::string_view, std::optional<std::string>> old;
  // The keys are string literals, so the views in the map stay valid. Each key looked up with at()
  // below must be in this list, or at() throws.
  for (std::string_view key : {"printer_mode", "escpos_host", "escpos_port", "escpos_kick_drawer",
                               "receipt_header", "receipt_footer"}) {
    auto value = legacy_meta_get(old_, key);
    if (!value) return std::unexpected(std::move(value.error()));
    old.emplace(key, std::move(*value));
  }
  const std::optional<std::string>& mode = old.at("printer_mode");
  const std::optional<std::string>& host = old.at("escpos_host");
  // Without the escpos mode or a host there is no network printer to carry over; nothing is
  // written and result.printer is left alone.
  if (!mode || *mode != "escpos" || !host) return {};

  const auto text_or_null = [&](std::string_view key) {
    const std::optional<std::string>& value = old.at(key);
    // A setting that was never stored becomes JSON null, while a stored empty text stays an empty
    // string.
    return value ? nlohmann::json(*value) : nlohmann::json();
  };
  const std::optional<std::string>& port_text = old.at("escpos_port");
  // A missing or unreadable port is not an error: the settings below then take
  // kDefaultPrinterPort.
  const auto port = port_text ? parse_printer_port(*port_text) : std::nullopt;
  // kick_drawer is true only for the stored text "1"; a missing value compares unequal and gives
  // false.
  const nlohmann::json settings = {
      {"auto_print", true},
      {"footer", text_or_null("receipt_footer")},
      {"header", text_or_null("receipt_header")},
      {"kick_drawer", old.at("escpos_kick_drawer") == "1"},
      {"paper", "mm80"},
      {"target",
       {{"host", *host},
        {"kind", "network"},
        {"port", port ? int64_t{*port} : kDefaultPrinterPort}}},
  };
  if (auto written = meta_set(store_, meta_key::kDevicePrinter, json_text(settings)); !written) {
    return std::unexpected(db_error_text(written.error()));
  }
  result.printer = true;
  return {};
}

// `path` with its extension replaced: qzt.db becomes qzt.<extension>.
std::filesystem::path sibling(const std::filesystem::path& path, const char* extension) {
  std::filesystem::path out = path;
  out.replace_extension(extension);
  return out;
}

// Renames the old file and then, ignoring their failures, its companions, and
// syncs their folder, so that a power cut cannot bring the old name back;
// answers the new path or the system's text.
std::expected<std::filesystem::path, std::string> rename_old(const std::filesystem::path& path) {
  // The given extension holds a dot of its own, so qzt.db becomes qzt.db.migrated.
  const std::filesystem::path migrated = sibling(path, "db.migrated");
  // errno is read straight after the failed call, before anything else can overwrite it.
  if (std::rename(path.c_str(), migrated.c_str()) != 0) {
    return std::unexpected(os_error_text(errno));
  }
  // For qzt.db these are SQLite's qzt.db-wal and qzt.db-shm, which become qzt.db-wal.migrated and
  // qzt.db-shm.migrated.
  for (const char* companion : {"db-wal", "db-shm"}) {
    const std::filesystem::path from = sibling(path, companion);
    std::error_code ignored;
    // With an error code passed in, exists answers false instead of throwing, so a companion that
    // cannot be looked at is passed over.
    if (!std::filesystem::exists(from, ignored)) continue;
    std::filesystem::rename(from, sibling(path, fmt::format("{}.migrated", companion).c_str()),
                            ignored);
  }
  // A file system that cannot sync a folder at all (EINVAL) has no more to give.
  if (auto synced = sync_folder(path.parent_path()); !synced && synced.error() != EINVAL) {
    return std::unexpected(os_error_text(synced.error()));
  }
  return migrated;
}

}  // namespace

// Accepts decimal digits after at most one plus sign: "+9100" gives 9100 and "0" gives 0, while
// "", "+", "++1", "-1" and " 80" give none.
std::optional<uint16_t> parse_printer_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checked after each digit, so the value stays at 65535 or less before the next step and
    // cannot overflow 32 bits however long the text is. "65536" is refused at its last digit.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

std::expected<LegacyImportResult, std::string> import_legacy(const std::filesystem::path& path,
                                                             Db& store,
                                                             std::string_view business_id,
                                                             std::string_view now,
                                                             bool rename_old_file) {
  // Held from the first read to the rename: a sale the old program commits
  // is either in what is read here or refused, never left in a renamed file.
  auto held = hold_legacy_db(path);
  if (!held) return std::unexpected(std::move(held.error()));
  // The connection lives in this scope until the function returns, so the hold also lasts through
  // the commit and the rename.
  Db old = std::move(*held);

  auto read_business = legacy_business_id(old);
  if (!read_business) return std::unexpected(std::move(read_business.error()));
  std::optional<std::string> old_business = std::move(*read_business);
  // An empty id names no business: rows filed under it would never be sent.
  if (old_business && old_business->empty()) old_business.reset();
  Run run(old, store, old_business.value_or(std::string(business_id)), now);
  // Only reads the old database, so it can run before the store's write transaction is opened.
  if (auto read = run.queued_customers(); !read) return std::unexpected(std::move(read.error()));

  auto tx = Transaction::write(store);
  if (!tx) return std::unexpected(sqlite_text(std::move(tx.error())));
  // The order matters for the outbox: sales go in ahead of the customers and other writes. A
  // failing step returns here and commit is not reached.
  for (auto step : {&Run::sales, &Run::other_writes, &Run::held_tickets, &Run::printer}) {
    if (auto done = (run.*step)(); !done) return std::unexpected(std::move(done.error()));
  }
  // Written in the same transaction as the rows, so the time of the import is stored only together
  // with what was imported.
  if (auto marked = meta_set(store, meta_key::kV037ImportedAt, now); !marked) {
    return std::unexpected(db_error_text(marked.error()));
  }
  if (auto committed = tx->commit(); !committed) {
    return std::unexpected(sqlite_text(std::move(committed.error())));
  }
  // Taken after the commit, so the counts describe what the store now holds; renamed_to is filled
  // in below if the file is moved.
  LegacyImportResult result = run.result;

  // Renamed while still held, so that no write lands between the reads and
  // the rename. Once moved, SQLite neither checkpoints nor deletes anything
  // by the old names when the connection closes, and a connection of the
  // old program that writes afterwards is refused: SQLite checks a file's
  // name before its first write in rollback mode, and a WAL of its own
  // cannot be opened beside a file that is gone.
  if (rename_old_file) {
    auto renamed = rename_old(path);
    // The commit already stands at this point, so the caller gets an error although the rows are
    // in the store. The prefix sets this case apart from the failures before the commit. A
    // repeated run finds the earlier sales in the outbox and counts them as already here.
    if (!renamed) return std::unexpected(kLegacyRenameFailedPrefix + renamed.error());
    result.renamed_to = display_text(*renamed);
  }
  return result;
}

}  // namespace qzt
