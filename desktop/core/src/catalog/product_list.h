// The pulled products, in the server's order, each kept packed: its raw_json
// once, its other texts as places in that text (or after it, when the record
// writes them escaped or they are a default), its numbers and flags beside,
// in blocks of 1 MiB. A row takes about its record's text and a hundred
// bytes, where a ProductRow of its own would take four hundred more.
//
//   ProductList products;
//   products.add(row);                            // the row's business is not kept
//   ProductRow scratch;
//   const ProductRow& row = products.row(at, scratch);   // made again, into scratch
//   products.id(at), products.track_stock(at), products.available_qty(at)
//
// The rows are made with the business given by give_business(); find()
// answers by id once index_ids() made the index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/id_index.h"
#include "catalog/mirror_rows.h"

namespace qzt {

class ProductList {
 public:
  using Row = ProductRow;

  size_t size() const { return at_.size(); }
  bool empty() const { return at_.empty(); }
  size_t capacity() const { return at_.capacity(); }
  void reserve(size_t rows) { at_.reserve(rows); }

  // Packs the row (all but its business_id). False, and nothing added, for
  // a row whose texts come to 4 GiB or more.
  bool add(const ProductRow& row);
  // The rows of `other` after these; the index is dropped.
  void append(ProductList&& other);

  // The row at `at` made into `into` (whose buffers it reuses), answered.
  const ProductRow& row(size_t at, ProductRow& into) const;
  // The same in a row of its own.
  ProductRow operator[](size_t at) const;

  std::string_view id(size_t at) const;
  bool track_stock(size_t at) const;
  int64_t available_qty(size_t at) const;

  void give_business(std::string_view business_id) { business_id_ = business_id; }

  // Indexes the rows by id; false when two rows have the same id.
  bool index_ids();
  std::optional<size_t> find(std::string_view id_text) const;

 private:
  const char* record(size_t at) const;

  std::vector<std::string> blocks_;
  std::vector<uint64_t> at_;  // by row: its block << 32 | its offset in the block
  std::string business_id_;
  IdIndex index_;
};

}  // namespace qzt
