/*
 * Finds provisional ids in a queued row, looks each one up in the id map and puts the server's id
 * in its place. Planning works on copies and only reads, so a caller can judge the rewritten path
 * before anything is saved. Saving compares the plan with the row it is given, so both steps need
 * the same row, unchanged in between.
 */
#include "sync/remap.h"

#include "db/meta.h"
#include "db/meta_keys.h"
#include "json/json.h"
#include "outbox/row_writes.h"
#include "provisional_id.h"
#include "text/tokens.h"

namespace qzt {

namespace {

// "id", "customer_id" and the interface's camelCase "customerId".
bool names_an_id(std::string_view key) {
  return key == "id" || key.ends_with("_id") || key.ends_with("Id");
}

bool names_ids(std::string_view key) { return key.ends_with("_ids") || key.ends_with("Ids"); }

void add_strings(const nlohmann::json& array, std::set<std::string, std::less<>>& out) {
  for (const auto& element : array) {
    if (element.is_string()) out.insert(element.get<std::string>());
  }
}

// The parser refuses nesting deeper than 128 levels, so this recursion is
// bounded.
void collect_ids(const nlohmann::json& value, std::set<std::string, std::less<>>& out) {
  // Strings directly in an array are passed over here, as only the name of the member holding the
  // array makes them ids: "item_ids": ["local-a1"] gives one, "tags": ["local-a1"] none.
  if (value.is_array()) {
    for (const auto& element : value) collect_ids(element, out);
    return;
  }
  if (!value.is_object()) return;
  for (const auto& [key, member] : value.items()) {
    if (names_an_id(key)) {
      if (member.is_string()) out.insert(member.get<std::string>());
      if (member.is_array()) add_strings(member, out);
    } else if (names_ids(key) && member.is_array()) {
      add_strings(member, out);
    }
    // The descent goes on whatever the key was, so an id inside an object under "note" is still
    // found.
    collect_ids(member, out);
  }
}

}  // namespace

std::vector<std::string> provisional_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  // The views point into `text`, which outlives this set.
  std::set<std::string_view> seen;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(kProvisionalPrefix, from);
    if (at == std::string_view::npos) break;
    std::size_t end = at;
    while (end < text.size() && is_token_byte(text[end])) ++end;
    // In "local-a1/local-1 local-a1" the first token is kept, "local-1" is too short with 7 bytes,
    // and the last is a duplicate.
    const std::string_view token = text.substr(at, end - at);
    if (token.size() >= kShortestProvisionalToken && seen.insert(token).second) {
      tokens.emplace_back(token);
    }
    from = end;
  }
  return tokens;
}

std::set<std::string, std::less<>> id_positions(std::string_view path,
                                                std::string_view payload_json) {
  std::set<std::string, std::less<>> out;
  // "/sales/local-a1" gives "", "sales" and "local-a1". The last segment sets `start` past the
  // size, which ends the loop.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    out.emplace(path.substr(start, slash - start));
    start = slash + 1;
  }
  if (auto payload = json::parse_value(payload_json)) collect_ids(*payload, out);
  return out;
}

DbResult<IdRewrite> plan_id_rewrite(Db& db, const QueuedRow& row) {
  IdRewrite rewrite{std::nullopt, {row.path, row.payload_json}};
  std::string search = row.path;
  // A space is no token byte, so a token that ends the path can't run on into the payload.
  search += ' ';
  search += row.payload_json;
  const std::vector<std::string> tokens = provisional_tokens(search);
  if (tokens.empty()) return rewrite;
  const auto blocking = id_positions(row.path, row.payload_json);
  for (const std::string& token : tokens) {
    auto server_id = meta_get(db, meta_key::id_map(token));
    if (!server_id) return std::unexpected(server_id.error());
    if (!*server_id) {
      // Without a server id, a token outside the id positions is plain text and goes out as it
      // stands.
      if (!blocking.contains(token)) continue;
      rewrite.waiting_for = token;
      return rewrite;
    }
    // Each replacement starts from the result of the one before, so the changes add up.
    rewrite.text =
        with_id_replaced(rewrite.text.path, rewrite.text.payload_json, token, **server_id);
  }
  return rewrite;
}

DbResult<> save_id_rewrite(Db& db, int64_t id, QueuedRow& row, IdRewrite rewrite) {
  if (rewrite.text.path == row.path && rewrite.text.payload_json == row.payload_json) return {};
  if (auto ran = rewrite_row(db, id, rewrite.text); !ran) return ran;
  // The caller's row changes only once the store has taken the write, so a failure leaves the two
  // alike.
  row.path = std::move(rewrite.text.path);
  row.payload_json = std::move(rewrite.text.payload_json);
  return {};
}

DbResult<std::optional<std::string>> remap_outbox_ids(Db& db, int64_t id, QueuedRow& row) {
  auto rewrite = plan_id_rewrite(db, row);
  if (!rewrite) return std::unexpected(std::move(rewrite.error()));
  if (rewrite->waiting_for) return std::move(rewrite->waiting_for);
  if (auto saved = save_id_rewrite(db, id, row, std::move(*rewrite)); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return std::optional<std::string>();
}

}  // namespace qzt
