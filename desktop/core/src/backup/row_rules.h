// What a row brought in from a file may hold where the program later uses
// it with the user's token or hands it to the till: the outbox rows (sent as
// they stand with the session's token) and three families of `meta` keys.
// The SQL import applies these to every row; other importers of rows
// follow the same rules.
#pragma once

#include <cstdint>
#include <string_view>

namespace qzt {

// The largest provisional sale counter an import takes, 2^53: the till
// counts on from it, and a number near the 64-bit end would start it again
// at P-0001.
inline constexpr int64_t kMaxImportedProvisionalSeq = int64_t{1} << 53;

// The paths the program's own writes are queued to: "/pos/sales",
// "/customers", "/products", "/products/{}/stock-receipts" and
// "/products/{}/stock-adjustments", where {} is one path segment.
bool is_program_queued_path(std::string_view path);

// An outbox row from a file: method exactly "POST", and a path the program
// queues (is_program_queued_path) or that enqueue() takes for the row's kind
// (may_enqueue), which in either case passes is_queueable_path.
bool is_importable_outbox_row(std::string_view method, std::string_view kind,
                              std::string_view path);

// A POST to a path that enqueue() takes for another kind than the row's, a
// drawer cash movement's path under another kind: refused, for its kind.
bool is_kind_mismatch(std::string_view method, std::string_view kind, std::string_view path);

// `meta` keys that no export writes and an import takes but never stores:
// "session_json" (it would become the restored session at the next start)
// and every key beginning with "lock:" in any ASCII letter case.
bool is_unwritten_meta_key(std::string_view key);

// The value of an "id_map:" key, spliced into API paths by the push: one
// path segment (is_path_segment).
bool is_id_map_value(std::string_view value);

}  // namespace qzt
