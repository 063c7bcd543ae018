#include "catalog/pull_rows.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

#include "json/elements.h"
#include "provisional_id.h"

namespace qzt {

namespace {

// The rows of one list as its records come, with the list's provisional
// ids; handed to the catalog only once the whole list is read.
template <class List>
struct ListRows {
  List rows;
  std::vector<std::string> provisional_ids;

  void note_id(std::string_view id) {
    if (is_provisional_token(id)) provisional_ids.emplace_back(id);
  }

  // Room for the rows that the rest of the text is likely to hold, as a
  // list's records are of about one size: the rows are moved to a bigger
  // buffer a few times rather than at every doubling (each move holds both
  // buffers), and room never used is never touched, so it takes no memory.
  void make_room(uint64_t read, uint64_t total) {
    if (rows.size() < rows.capacity()) return;
    const uint64_t made = rows.size() + 1;
    const uint64_t rest = read > 0 && total > read ? (total - read) * made / read : 0;
    rows.reserve(static_cast<size_t>(std::max(made + rest + rest / 4, made + made / 4) + 16));
  }

  void hand_to(List& list, std::vector<std::string>& ids) {
    list.append(std::move(rows));
    ids.insert(ids.end(), std::make_move_iterator(provisional_ids.begin()),
               std::make_move_iterator(provisional_ids.end()));
  }

  json::Result<void> outcome() const { return {}; }
};

struct ProductRows : ListRows<ProductList> {
  bool too_big = false;  // a record the list cannot pack

  void add_record(const nlohmann::json& record, uint64_t read, uint64_t total) {
    auto row = product_row(record, "", CategoryKeys::LabelOrName);
    if (!row) return;
    note_id(row->id);
    make_room(read, total);
    if (!rows.add(*row)) too_big = true;
  }

  json::Result<void> outcome() const {
    if (too_big) return std::unexpected(json::Error{"a product record of 4 GiB or more"});
    return {};
  }
};

struct LocationRows : ListRows<RowList<LocationRow>> {
  int64_t position = 0;  // entries seen, skipped ones included

  void add_record(const nlohmann::json& entry, uint64_t read, uint64_t total) {
    if (auto id = json_str_field(entry, "id")) note_id(*id);
    if (auto row = location_row(entry, "", position++)) {
      make_room(read, total);
      rows.add(std::move(*row));
    }
  }
};

struct CustomerRows : ListRows<RowList<CustomerRow>> {
  void add_record(const nlohmann::json& record, uint64_t read, uint64_t total) {
    auto row = customer_row(record, "");
    if (!row) return;
    note_id(row->id);
    if (marked_inactive(record)) return;
    make_room(read, total);
    rows.add(std::move(*row));
  }
};

// Hands the reader's elements to a list's rows; a member read again starts
// the list anew.
template <class Rows>
struct RowSink : json::ElementSink {
  Rows rows;
  void take(nlohmann::json& element, uint64_t read, uint64_t total) override {
    rows.add_record(element, read, total);
  }
  void restart() override { rows = Rows{}; }
};

template <class Rows, class List>
json::Result<void> read_list(json::TextBlocks answer, List& list,
                             std::vector<std::string>& provisional_ids) {
  RowSink<Rows> sink;
  if (auto read = json::read_elements(answer, sink); !read) return read;
  if (auto made = sink.rows.outcome(); !made) return made;
  sink.rows.hand_to(list, provisional_ids);
  return {};
}

template <class Rows, class List>
void add_records(const std::vector<nlohmann::json>& records, List& list,
                 std::vector<std::string>& provisional_ids) {
  Rows rows;
  rows.rows.reserve(records.size());
  for (const nlohmann::json& record : records) rows.add_record(record, 0, 0);
  rows.hand_to(list, provisional_ids);
}

}  // namespace

json::Result<void> read_products(json::TextBlocks answer, PulledCatalog& catalog) {
  return read_list<ProductRows>(std::move(answer), catalog.products, catalog.provisional_ids);
}

json::Result<void> read_locations(json::TextBlocks answer, PulledCatalog& catalog) {
  RowSink<LocationRows> sink;
  if (auto read = json::read_member_elements(answer, "locations", sink); !read) {
    return read;
  }
  sink.rows.hand_to(catalog.locations, catalog.provisional_ids);
  return {};
}

json::Result<void> read_customers(json::TextBlocks answer, PulledCatalog& catalog) {
  return read_list<CustomerRows>(std::move(answer), catalog.customers, catalog.provisional_ids);
}

PulledCatalog pulled_from_records(const std::vector<nlohmann::json>& products,
                                  const std::vector<nlohmann::json>& locations,
                                  const std::vector<nlohmann::json>& customers) {
  PulledCatalog catalog;
  add_records<ProductRows>(products, catalog.products, catalog.provisional_ids);
  add_records<LocationRows>(locations, catalog.locations, catalog.provisional_ids);
  add_records<CustomerRows>(customers, catalog.customers, catalog.provisional_ids);
  return catalog;
}

}  // namespace qzt
