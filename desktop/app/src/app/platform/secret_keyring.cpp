// The credential store on the freedesktop Secret Service, through libsecret.
#include <libsecret/secret.h>

#include "app/platform/keyring.h"

namespace qzt::platform {

namespace {

// Items carry the service and the account as attributes; the schema name
// is not matched, so items stay findable whatever schema name wrote them.
const SecretSchema* schema() {
  // Static because the functions below hand out its address. The null name ends the attribute
  // list, and the two names must equal the "service" and "account" keys passed in each libsecret
  // call.
  static const SecretSchema kSchema = {
      "com.tarnviklabs.qzt.desktop.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// Takes ownership of `error`: the message is copied into the result before the free, so callers
// must not touch the pointer again. Null gives the generic text.
KeyringError failure_from(GError* error) {
  KeyringError out{KeyringError::Kind::Failure,
                   error && error->message ? error->message : "unknown Secret Service failure"};
  if (error) g_error_free(error);
  return out;
}

// Every operation runs check() first, then a blocking libsecret call keyed by the same service and
// account pair, so an item written by set() is the one get() and remove() find.
class SecretServiceKeyring final : public Keyring {
 public:
  explicit SecretServiceKeyring(std::string service) : service_(std::move(service)) {}

  KeyringResult<std::optional<std::string>> get(std::string_view account) override {
    if (auto bad = check(account)) return std::unexpected(*bad);
    // A string_view need not end in NUL, and libsecret takes C strings.
    std::string name(account);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service",
                                                service_.c_str(), "account", name.c_str(),
                                                nullptr);
    // A null secret means either a failure or no such item. Only `error` tells them apart, so it
    // is tested first.
    if (error) return std::unexpected(failure_from(error));
    if (!secret) return std::optional<std::string>();
    std::optional<std::string> value(secret);
    secret_password_free(secret);  // wipes the copy libsecret made
    return value;
  }

  KeyringResult<> set(std::string_view account, std::string_view secret) override {
    if (auto bad = check(account)) return std::unexpected(*bad);
    std::string name(account);
    std::string text(secret);
    std::string label = name + "." + service_;
    GError* error = nullptr;
    // Storing under attributes that already exist replaces that item. The label, for example
    // "token.mail" for account "token" and service "mail", is for display and plays no part in
    // lookup.
    gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr, &error,
        "service", service_.c_str(), "account", name.c_str(), nullptr);
    std::fill(text.begin(), text.end(), '\0');
    if (!stored) return std::unexpected(failure_from(error));
    return {};
  }

  KeyringResult<> remove(std::string_view account) override {
    if (auto bad = check(account)) return std::unexpected(*bad);
    std::string name(account);
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account",
                               name.c_str(), nullptr);
    // The call's return value is also false when nothing matched, so only `error` counts as
    // failure and removing an absent account succeeds.
    if (error) return std::unexpected(failure_from(error));
    return {};
  }

 private:
  // An entry needs a service and an account name.
  std::optional<KeyringError> check(std::string_view account) const {
    if (service_.empty()) {
      return KeyringError{KeyringError::Kind::Unavailable, "Attribute service is invalid: empty"};
    }
    if (account.empty()) {
      return KeyringError{KeyringError::Kind::Unavailable, "Attribute account is invalid: empty"};
    }
    return std::nullopt;
  }

  std::string service_;
};

}  // namespace

std::unique_ptr<Keyring> make_secret_service_keyring(std::string service) {
  return std::make_unique<SecretServiceKeyring>(std::move(service));
}

}  // namespace qzt::platform
