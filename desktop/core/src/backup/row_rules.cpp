/*
 * Decides which outbox rows and `meta` keys from a file are acceptable, by comparing text and
 * asking the outbox's own path rules. Nothing is stored or changed here; each function only
 * answers yes or no.
 */
#include "backup/row_rules.h"

#include <array>

#include "db/meta_keys.h"
#include "outbox/outbox.h"
#include "outbox/queued_path.h"
#include "outbox/words.h"
#include "text/unicode.h"

namespace qzt {

namespace {

// "/products/{}/stock-receipts" and the like: the prefix, one segment, the
// suffix.
bool matches_slot(std::string_view path, std::string_view prefix, std::string_view suffix) {
  // Keeps the prefix and suffix from sharing a slash and the length below from wrapping:
  // "/products/stock-receipts" passes both end tests, but has 24 characters where 25 are needed.
  if (path.size() < prefix.size() + suffix.size()) return false;
  if (!path.starts_with(prefix) || !path.ends_with(suffix)) return false;
  return is_path_segment(path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()));
}

}  // namespace

bool is_program_queued_path(std::string_view path) {
  static constexpr std::array<std::string_view, 3> kExact = {kSalesPath, "/customers", "/products"};
  for (std::string_view exact : kExact) {
    if (path == exact) return true;
  }
  return matches_slot(path, "/products/", "/stock-receipts") ||
         matches_slot(path, "/products/", "/stock-adjustments");
}

bool is_importable_outbox_row(std::string_view method, std::string_view kind,
                              std::string_view path) {
  if (method != "POST") return false;
  return (is_program_queued_path(path) || may_enqueue(kind, path)) && is_queueable_path(path);
}

// Never true for a row that is_importable_outbox_row takes, since that needs one of the two path
// tests that must both fail here.
bool is_kind_mismatch(std::string_view method, std::string_view kind, std::string_view path) {
  return method == "POST" && !is_program_queued_path(path) && !may_enqueue(kind, path) &&
         may_enqueue(outbox_kind::kCashMovement, path);
}

bool is_unwritten_meta_key(std::string_view key) {
  // The session key must match exactly, while the lock prefix ignores case: "LOCK:x" matches,
  // "lock" without the colon does not.
  return key == meta_key::kSessionJson ||
         (key.size() >= 5 && ascii_lower(key.substr(0, 5)) == "lock:");
}

bool is_id_map_value(std::string_view value) { return is_path_segment(value); }

}  // namespace qzt
