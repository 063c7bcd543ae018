// The account and business records of the cloud API. Their JSON forms
// (readers and writers) are declared with the JSON record layer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace qzt {

struct User {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> phone_number;
  std::optional<std::string> display_name;
  bool operator==(const User&) const = default;
};

// The tag carries User as its template argument, so argument-dependent lookup can find this
// overload in qzt; keep it in the record's namespace. The quoted keys are the JSON names: renaming
// a member leaves the JSON as it is, changing a key does not.
constexpr auto json_record(json::of<User>) {
  return json::record("User", json::field("id", &User::id), json::field("email", &User::email),
                      json::field("phone_number", &User::phone_number),
                      json::field("display_name", &User::display_name));
}

struct ActiveBusiness {
  std::string id;
  std::string name;
  std::string business_type;
  std::string country_code;
  std::string base_currency;
  std::string timezone;
  std::string membership_role;
  std::vector<std::string> modules;  // empty when missing
  // Compares the modules in order too, so the same modules listed in another order make two
  // unequal records.
  bool operator==(const ActiveBusiness&) const = default;
};

constexpr auto json_record(json::of<ActiveBusiness>) {
  using B = ActiveBusiness;
  return json::record("ActiveBusiness", json::field("id", &B::id), json::field("name", &B::name),
                      json::field("business_type", &B::business_type),
                      json::field("country_code", &B::country_code),
                      json::field("base_currency", &B::base_currency),
                      json::field("timezone", &B::timezone),
                      json::field("membership_role", &B::membership_role),
                      json::field("modules", &B::modules, json::empty_when_missing));
}

// The answer of GET /auth/me and the stored session.
struct Session {
  User user;
  // Two empty values compare equal and an empty one differs from any business, so gaining or
  // losing the active business makes the sessions unequal.
  std::optional<ActiveBusiness> active_business;
  bool operator==(const Session&) const = default;
};

constexpr auto json_record(json::of<Session>) {
  return json::record("Session", json::field("user", &Session::user),
                      json::field("active_business", &Session::active_business));
}

// The token is held here and not in Session, so the JSON of a Session does not contain it.
struct LoginOut {
  std::string access_token;
  User user;
};

constexpr auto json_record(json::of<LoginOut>) {
  return json::record("LoginOut", json::field("access_token", &LoginOut::access_token),
                      json::field("user", &LoginOut::user));
}

struct BusinessSummary {
  std::string id;
  std::string name;
  // Optional here but a plain string in ActiveBusiness, so code that goes from one record to the
  // other must decide what an empty value becomes.
  std::optional<std::string> base_currency;
  std::optional<std::string> membership_role;
  bool operator==(const BusinessSummary&) const = default;
};

constexpr auto json_record(json::of<BusinessSummary>) {
  using B = BusinessSummary;
  return json::record("BusinessSummary", json::field("id", &B::id), json::field("name", &B::name),
                      json::field("base_currency", &B::base_currency),
                      json::field("membership_role", &B::membership_role));
}

// A list answer; `items` is empty when missing.
template <class T>
struct Page {
  std::vector<T> items;
};

// T is deduced from the tag, so one template serves every element type. The record name stays
// "Page" whatever T is. Both {} and {"items": []} give an empty vector.
template <class T>
constexpr auto json_record(json::of<Page<T>>) {
  return json::record("Page", json::field("items", &Page<T>::items, json::empty_when_missing));
}

}  // namespace qzt
