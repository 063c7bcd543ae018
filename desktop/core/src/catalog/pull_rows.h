// The pull's lists made into mirror rows as their answers are read: each
// record is read whole on its own, made into its row and dropped, so the
// pull holds the rows and never a parsed document of a whole list.
//
//   PulledCatalog catalog;
//   if (auto read = read_products(std::move(answer_text), catalog); !read) ...
//
// The rows are made as the mirror's rows are (catalog/mirror_rows.h):
// products with an "id" text; money locations with an "id" text and a type
// other than "receivable", sort_order their position among all entries;
// customers with an "id" text and not marked inactive. Unknown members are
// kept in a product's raw_json and otherwise not read. The products are kept
// packed (catalog/product_list.h). A row's business_id is left empty here:
// prepare_pull() gives the rows their business.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalog/mirror_rows.h"
#include "catalog/product_list.h"
#include "catalog/row_list.h"
#include "json/json.h"
#include "json/text_blocks.h"

namespace qzt {

// What one pull fetched, each list in the server's order.
struct PulledCatalog {
  ProductList products;              // GET /products
  RowList<LocationRow> locations;    // "locations" of GET /businesses/balances
  RowList<CustomerRow> customers;    // GET /customers
  // Ids of the three lists' records (skipped ones included) that are wholly
  // a provisional token, products first, then locations, then customers.
  std::vector<std::string> provisional_ids;
};

// Each reads one answer into its list of the catalog and adds to its
// provisional ids, or fails with the JSON reader's text (what reading the
// same text whole would give) and adds nothing; a product record whose texts
// come to 4 GiB or more fails the read too. The blocks are freed as
// they are read.
//   read_products:  the answer must be a JSON array.
//   read_locations: the answer may be any JSON value; its member
//                   "locations" when it is an object and that an array,
//                   else no location.
//   read_customers: the answer must be a JSON array.
json::Result<void> read_products(json::TextBlocks answer, PulledCatalog& catalog);
json::Result<void> read_locations(json::TextBlocks answer, PulledCatalog& catalog);
json::Result<void> read_customers(json::TextBlocks answer, PulledCatalog& catalog);

// The catalog of lists of records already parsed, made as the readers make
// it (tests, benchmarks, callers that have the records at hand).
PulledCatalog pulled_from_records(const std::vector<nlohmann::json>& products,
                                  const std::vector<nlohmann::json>& locations = {},
                                  const std::vector<nlohmann::json>& customers = {});

}  // namespace qzt
