// A pulled list of money-location or customer rows, in the server's order,
// with an index of their ids once index_ids() made it. It answers the same
// calls as the packed products (catalog/product_list.h), so that the pull's
// writes walk all three lists one way:
//
//   Row scratch;
//   const Row& row = list.row(at, scratch);   // here the stored row itself
//   auto at = list.find(id);                  // after index_ids()
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/id_index.h"

namespace qzt {

template <class RowType>
class RowList {
 public:
  using Row = RowType;

  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  size_t capacity() const { return rows_.capacity(); }
  void reserve(size_t rows) { rows_.reserve(rows); }

  void add(Row row) { rows_.push_back(std::move(row)); }
  // The rows of `other` after these; the index is dropped.
  void append(RowList&& other) {
    if (rows_.empty()) {
      rows_ = std::move(other.rows_);
    } else {
      rows_.insert(rows_.end(), std::make_move_iterator(other.rows_.begin()),
                   std::make_move_iterator(other.rows_.end()));
    }
    index_ = {};
  }

  const Row& operator[](size_t at) const { return rows_[at]; }
  const Row& row(size_t at, Row& /*scratch*/) const { return rows_[at]; }
  std::string_view id(size_t at) const { return rows_[at].id; }

  // Gives every row the business.
  void give_business(std::string_view business_id) {
    for (Row& row : rows_) row.business_id = business_id;
  }

  // Indexes the rows by id; false when two rows have the same id.
  bool index_ids() {
    return index_.build(rows_.size(), [this](size_t at) { return id(at); });
  }
  std::optional<size_t> find(std::string_view id_text) const {
    return index_.find(id_text, [this](size_t at) { return id(at); });
  }

 private:
  std::vector<Row> rows_;
  IdIndex index_;
};

}  // namespace qzt
