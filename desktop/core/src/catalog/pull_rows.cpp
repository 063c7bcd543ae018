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
template <class Row>
struct ListRows {
  std::vector<Row> rows;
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

  void add(Row row, uint64_t read, uint64_t total) {
    make_room(read, total);
    rows.push_back(std::move(row));
  }

  void hand_to(std::vector<Row>& list, std::vector<std::string>& ids) {
    if (list.empty()) {
      list = std::move(rows);
    } else {
      list.insert(list.end(), std::make_move_iterator(rows.begin()),
                  std::make_move_iterator(rows.end()));
    }
    ids.insert(ids.end(), std::make_move_iterator(provisional_ids.begin()),
               std::make_move_iterator(provisional_ids.end()));
  }
};

struct ProductRows : ListRows<ProductRow> {
  void add_record(const nlohmann::json& record, uint64_t read, uint64_t total) {
    auto row = product_row(record, "", CategoryKeys::LabelOrName);
    if (!row) return;
    note_id(row->id);
    // The text grew by appending: what its growth left over is given back.
    row->raw_json->shrink_to_fit();
    add(std::move(*row), read, total);
  }
};

struct LocationRows : ListRows<LocationRow> {
  int64_t position = 0;  // entries seen, skipped ones included

  void add_record(const nlohmann::json& entry, uint64_t read, uint64_t total) {
    if (auto id = json_str_field(entry, "id")) note_id(*id);
    if (auto row = location_row(entry, "", position++)) add(std::move(*row), read, total);
  }
};

struct CustomerRows : ListRows<CustomerRow> {
  void add_record(const nlohmann::json& record, uint64_t read, uint64_t total) {
    auto row = customer_row(record, "");
    if (!row) return;
    note_id(row->id);
    if (!marked_inactive(record)) add(std::move(*row), read, total);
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

template <class Rows, class Row>
json::Result<void> read_list(json::TextBlocks answer, std::vector<Row>& list,
                             std::vector<std::string>& provisional_ids) {
  RowSink<Rows> sink;
  if (auto read = json::read_elements(answer, sink); !read) return read;
  sink.rows.hand_to(list, provisional_ids);
  return {};
}

template <class Rows, class Row>
void add_records(const std::vector<nlohmann::json>& records, std::vector<Row>& list,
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
