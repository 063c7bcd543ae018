// What the server gives a till sale when it books it: its receipt number,
// transaction id and fiscal block, kept on the sale's row in `sales`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace qzt {

struct ServerReceipt {
  std::optional<std::string> receipt_no;
  std::optional<std::string> transaction_id;
  std::optional<std::string> fiscal_json;  // the block as compact JSON text
};

// The sale with that client reference takes the receipt; each part that is
// none is stored as NULL. A reference that no sale has changes nothing.
DbResult<> record_server_receipt(Db& db, std::string_view client_ref, const ServerReceipt& receipt);

}  // namespace qzt
