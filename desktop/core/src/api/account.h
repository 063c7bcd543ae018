// The account and business records of the cloud API. Their JSON forms
// (readers and writers) are declared with the JSON record layer.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qzt {

struct User {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> phone_number;
  std::optional<std::string> display_name;
  bool operator==(const User&) const = default;
};

struct ActiveBusiness {
  std::string id;
  std::string name;
  std::string business_type;
  std::string country_code;
  std::string base_currency;
  std::string timezone;
  std::string membership_role;
  std::vector<std::string> modules;  // empty when missing
  bool operator==(const ActiveBusiness&) const = default;
};

// The answer of GET /auth/me and the stored session.
struct Session {
  User user;
  std::optional<ActiveBusiness> active_business;
  bool operator==(const Session&) const = default;
};

struct LoginOut {
  std::string access_token;
  User user;
};

struct BusinessSummary {
  std::string id;
  std::string name;
  std::optional<std::string> base_currency;
  std::optional<std::string> membership_role;
  bool operator==(const BusinessSummary&) const = default;
};

// A list answer; `items` is empty when missing.
template <class T>
struct Page {
  std::vector<T> items;
};

}  // namespace qzt
