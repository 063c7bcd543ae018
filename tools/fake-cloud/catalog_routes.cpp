// The fake cloud's catalog and till-settings endpoints, serving what the test
// set.
#include "fake_cloud.h"

namespace qzt::fake {

void FakeCloud::set_products(std::vector<nlohmann::json> products) {
  std::lock_guard lock(mutex_);
  products_ = std::move(products);
}

void FakeCloud::set_customers(std::vector<nlohmann::json> customers) {
  std::lock_guard lock(mutex_);
  customers_ = std::move(customers);
}

void FakeCloud::set_locations(std::vector<nlohmann::json> locations) {
  std::lock_guard lock(mutex_);
  locations_ = std::move(locations);
}

void FakeCloud::set_workspace(nlohmann::json workspace) {
  std::lock_guard lock(mutex_);
  workspace_ = std::move(workspace);
}

void FakeCloud::add_catalog_routes() {
  // Each answer is the data of the moment, taken under the lock.
  auto serve = [this](auto read) {
    return [this, read](const Request& request) {
      if (!authorized(request)) return unauthorized(request);
      std::lock_guard lock(mutex_);
      return Reply::json(200, read());
    };
  };
  route("GET", "/products", serve([this] { return nlohmann::json(products_); }));
  route("GET", "/customers", serve([this] { return nlohmann::json(customers_); }));
  route("GET", "/businesses/balances", serve([this] {
          return nlohmann::json{{"locations", locations_}};
        }));
  route("GET", "/pos/workspace", serve([this] { return workspace_; }));
}

}  // namespace qzt::fake
