// The stock of the pulled products outside the replay's reach, as the mirror
// must hold it when the pull is written: the server's stock of a tracked
// product with the lines of the sales still queued taken off one by one,
// held to the 64-bit range. For a tracked product whose stored row was read
// as the pull has it, also what it holds by the time of writing: the stock
// read, less the lines of sales queued after that read (the till lowered it
// as it sold). Lines of products that the replay of the offline edits
// writes come off after the replay instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "catalog/mirror_compare.h"
#include "catalog/overrides_replay.h"
#include "catalog/pull.h"
#include "catalog/queued_sales.h"

namespace qzt {

struct PulledStock {
  std::unordered_map<size_t, int64_t> due;   // by pulled product, where lines lower it
  std::unordered_map<size_t, int64_t> held;  // by pulled product read as it is
  std::vector<QueuedLine> replayed;          // lines of products the replay writes

  // What the pulled product at `at` gets.
  int64_t due_at(const PreparedPull& pull, size_t at) const;
  // What it is written with: the server's stock for a row the replay writes
  // (its lines come off after the replay), else due_at().
  int64_t written_at(const PreparedPull& pull, const IdSet& replay, size_t at) const;
};

PulledStock pulled_stock(const PreparedPull& pull, const MirrorReading& reading,
                         const std::vector<QueuedLine>& lines, const IdSet& replay);

}  // namespace qzt
