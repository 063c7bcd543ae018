#include "legacy/inspect.h"

#include <fmt/format.h>

#include "files.h"
#include "json/strict.h"
#include "legacy/old_db.h"

namespace qzt {

namespace {

constexpr const char* kOtherPendingTables[] = {"pending_customers", "pending_products",
                                               "pending_stock_moves", "pending_cash_movements"};

// A value of the old database's meta table as legacy_meta_get reads it (no
// table, NULL, a number and empty text are none), with a failed read taken as
// none too: the summary degrades, it never fails.
std::optional<std::string> legacy_meta_or_none(Db& old, std::string_view key) {
  return legacy_meta_get(old, key).value_or(std::nullopt);
}

// "host:port" as stored, neither trimmed nor checked; the port defaults to
// 9100. Only the mode "escpos" exactly is a network printer.
std::optional<std::string> old_printer(Db& old) {
  auto mode = legacy_meta_or_none(old, "printer_mode");
  auto host = legacy_meta_or_none(old, "escpos_host");
  if (!mode || !host || *mode != "escpos") return std::nullopt;
  auto port = legacy_meta_or_none(old, "escpos_port").value_or("9100");
  return fmt::format("{}:{}", *host, port);
}

// The member `email` when present (whatever it holds), else `phone_number`;
// it must be a JSON string.
std::optional<std::string> old_user(Db& old) {
  auto text = legacy_meta_or_none(old, "user_json");
  if (!text) return std::nullopt;
  auto user = json::parse_value(*text);
  if (!user || !user->is_object()) return std::nullopt;
  const nlohmann::json* taken = json::find_member(*user, "email");
  if (!taken) taken = json::find_member(*user, "phone_number");
  if (!taken || !taken->is_string()) return std::nullopt;
  return taken->get<std::string>();
}

int64_t held_tickets(Db& old) {
  if (!legacy_table_exists(old, "held_sales").value_or(false)) return 0;
  auto count = old.prepare("SELECT count(*) FROM held_sales");
  if (!count) return 0;
  auto row = count->step();
  if (!row || !*row) return 0;
  return count->integer(0).value_or(0);
}

}  // namespace

std::expected<LegacyInspect, std::string> inspect_legacy(const std::filesystem::path& path) {
  auto opened = open_legacy_db(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  Db& old = *opened;
  LegacyInspect out;
  out.printer = old_printer(old);
  out.signed_in_as = old_user(old);
  out.path = display_text(path);
  out.queued_sales = count_legacy_rows(old, "pending_sales", "queued");
  for (const char* table : kOtherPendingTables) {
    out.queued_other += count_legacy_rows(old, table, "queued");
  }
  out.failed = count_legacy_rows(old, "pending_sales", "failed");
  out.held = held_tickets(old);
  out.business_id = legacy_business_id(old).value_or(std::nullopt);
  return out;
}

}  // namespace qzt
