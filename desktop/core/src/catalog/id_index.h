// An index of a list's rows by their ids that keeps no copy of the ids: a
// table of row positions (open addressing, linear probing, at most half
// full), the ids themselves read from the list through `id_of(position)`.
// Four bytes a slot, two to four slots a row.
//
//   IdIndex index;
//   if (!index.build(rows.size(), id_of)) ...   // an id repeats
//   auto at = index.find("p1", id_of);          // the row's position, or none
//
// The list must not change between build() and find(); a list of 2^32 - 1
// rows or more is not indexed (build() throws std::length_error).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace qzt {

// Hashes text of any kind by its bytes, so that sets and maps of ids are
// searched with a view.
struct IdHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

class IdIndex {
 public:
  // Indexes rows 0 to count - 1. False, and nothing indexed, when two rows
  // have the same id.
  template <class IdOf>
  bool build(size_t count, const IdOf& id_of) {
    slots_.clear();
    if (count == 0) return true;
    if (count >= kEmpty) throw std::length_error("too many rows to index");
    slots_.assign(std::bit_ceil(std::max<size_t>(count * 2, 16)), kEmpty);
    for (size_t row = 0; row < count; ++row) {
      const std::string_view id = id_of(row);
      size_t slot = first_slot(id);
      for (; slots_[slot] != kEmpty; slot = next(slot)) {
        if (id_of(slots_[slot]) == id) {
          slots_.clear();
          return false;
        }
      }
      slots_[slot] = static_cast<uint32_t>(row);
    }
    return true;
  }

  // The position of the row with `id`, or none.
  template <class IdOf>
  std::optional<size_t> find(std::string_view id, const IdOf& id_of) const {
    if (slots_.empty()) return std::nullopt;
    for (size_t slot = first_slot(id); slots_[slot] != kEmpty; slot = next(slot)) {
      if (id_of(slots_[slot]) == id) return slots_[slot];
    }
    return std::nullopt;
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;

  size_t first_slot(std::string_view id) const { return IdHash{}(id) & (slots_.size() - 1); }
  size_t next(size_t slot) const { return (slot + 1) & (slots_.size() - 1); }

  std::vector<uint32_t> slots_;
};

}  // namespace qzt
