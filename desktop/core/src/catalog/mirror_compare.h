// The mirror as a pull finds it: the stored rows of `products`,
// `money_locations` and `customers` read in rowid order, a step at a time,
// each compared with the pulled row of its id. A row the pull does not bring
// is stale; one it brings is the same or differs. A tracked product's stock
// is not compared (the till lowers it with each sale it queues): it is kept
// with the newest outbox id at its reading, so the writing step can tell the
// sales queued after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/pull.h"
#include "db/sqlite.h"

namespace qzt {

// Whether the mirror holds a pulled row as the pull has it, as far as its
// reading saw.
enum class Seen : uint8_t { Not, Differs, Same };

// A stored row the pull does not bring.
struct Stale {
  int64_t rowid = 0;
  std::optional<std::string> id;  // none when the stored id is not text
};

struct TableReading {
  int64_t after = 0;  // the last rowid read
  bool done = false;
  std::vector<Seen> seen;  // by pulled row
  std::vector<Stale> stale;
};

struct MirrorReading {
  TableReading products, locations, customers;
  std::vector<int64_t> stock;         // by pulled product: the stored stock when read
  std::vector<int64_t> outbox_after;  // by pulled product: the newest outbox id then
  // The tracked products read as the pull has them whose stored stock is
  // not the pulled one (in reading order), so that the writing need not
  // look at every other product's.
  std::vector<size_t> stock_differs;
};

// One step of the reading: up to `budget` rows of the first table not yet
// read to its end. Answers whether every table is read.
DbResult<bool> read_mirror(Db& db, const PreparedPull& pull, MirrorReading& reading,
                           int64_t budget);

}  // namespace qzt
