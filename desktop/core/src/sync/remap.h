// Provisional ids in a queued row: records the interface made offline carry
// ids beginning "local-", and once the server has made the record the id
// remap keeps the server's id under the meta key "id_map:" + the provisional
// id (the catalog pull keeps an id of the server's own catalog that begins
// "local-" there as itself). Before a row is sent, its provisional ids are
// replaced from there.
//
// A provisional id holds the row back only where it names the record the
// write is about and the rewrite can replace it: as a whole path segment, as
// the whole string value of a member named "id" or ending in "_id" or "Id"
// ("customerId"), or as a whole string element of an array held by such a
// member or one ending in "_ids" or "Ids", at any depth of the payload.
// Elsewhere (a note, a customer name such as "local-honey") a token is
// rewritten when it has a server id and otherwise left alone.
#pragma once

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "json/string_replace.h"  // replace_json_string, the payload's rewrite
#include "outbox/row_writes.h"
#include "sync/push_rows.h"

namespace qzt {

// Every distinct "local-" token of the text in order of first appearance: at
// each "local-" the longest run, from that "l", of ASCII letters, digits,
// "_" and "-" (the scan goes on after it), kept when it is 8 bytes or more.
std::vector<std::string> provisional_tokens(std::string_view text);

// The texts standing where a provisional id holds the row back: the path's
// segments and the payload's id values (see above). A payload that is not
// JSON has none.
std::set<std::string, std::less<>> id_positions(std::string_view path,
                                                std::string_view payload_json);

// The row's provisional tokens (those of its path, a space and its payload)
// replaced where they have a server id (with_id_replaced), worked out from
// the id map without writing anything.
struct IdRewrite {
  // The first token, in order of appearance, that holds the row back and has
  // no server id yet; `text` is then only part way.
  std::optional<std::string> waiting_for;
  RowText text;  // the path and payload as they would be sent
};
DbResult<IdRewrite> plan_id_rewrite(Db& db, const QueuedRow& row);

// Saves a rewrite that waits for nothing: when it changed the row, the row
// in the store takes the new path and payload, and so does `row`.
DbResult<> save_id_rewrite(Db& db, int64_t id, QueuedRow& row, IdRewrite rewrite);

// Both in one: answers the token that holds the row back (the store row is
// then unchanged), else saves the rewrite and answers none.
DbResult<std::optional<std::string>> remap_outbox_ids(Db& db, int64_t id, QueuedRow& row);

}  // namespace qzt
