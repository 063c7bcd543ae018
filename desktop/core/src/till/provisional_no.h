// Provisional sale numbers: the number a sale is known by at the till until
// the server gives it a receipt number (the ids of records made offline are
// another thing, provisional_id.h). One counter per business, in the
// meta key "provisional_seq:" + the business id, holding the decimal text of
// the last number drawn; it only grows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace qzt {

// Draws the business's next number inside the caller's transaction and
// answers "P-" with the number zero-padded to at least four digits (P-0001,
// P-0042, P-10000). A counter that is absent, not a signed decimal integer,
// or already at the 64-bit maximum starts again at 1. The new value is
// written back before answering; a sale that is rolled back uses no number.
DbResult<std::string> next_provisional_no(Db& db, std::string_view business_id);

// "P-" and the number: four digits at least, a negative number's sign in
// front of them ("P--0004").
std::string provisional_no_text(int64_t number);

}  // namespace qzt
