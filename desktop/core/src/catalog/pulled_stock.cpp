/*
 * Works out in memory what stock each pulled product should have, by taking the queued sale lines
 * off the server's figure.
 */
#include "catalog/pulled_stock.h"

#include "catalog/stock.h"

namespace qzt {

int64_t PulledStock::due_at(const PreparedPull& pull, size_t at) const {
  auto lowered = due.find(at);
  return lowered == due.end() ? pull.products.available_qty(at) : lowered->second;
}

int64_t PulledStock::written_at(const PreparedPull& pull, const IdSet& replay, size_t at) const {
  if (!replay.empty() && replay.contains(pull.products.id(at))) {
    return pull.products.available_qty(at);
  }
  return due_at(pull, at);
}

PulledStock pulled_stock(const PreparedPull& pull, const MirrorReading& reading,
                         const std::vector<QueuedLine>& lines, const IdSet& replay) {
  PulledStock stock;
  for (const QueuedLine& line : lines) {
    if (replay.contains(line.product_id)) {
      stock.replayed.push_back(line);
      continue;
    }
    auto at = pull.products.find(line.product_id);
    if (!at || !pull.products.track_stock(*at)) continue;
    // A product's first line starts from the server's stock and later ones carry on from the
    // result: 10 with lines of 3 and 2 goes to 7, then 5.
    auto [due, fresh] = stock.due.try_emplace(*at, pull.products.available_qty(*at));
    due->second = clamped_sub(due->second, line.qty);
    // The stock read already reflects sales up to outbox_after, so only later ones come off it.
    if (reading.products.seen[*at] == Seen::Same && line.outbox_id > reading.outbox_after[*at]) {
      auto [held, first] = stock.held.try_emplace(*at, reading.stock[*at]);
      held->second = clamped_sub(held->second, line.qty);
    }
  }
  return stock;
}

}  // namespace qzt
