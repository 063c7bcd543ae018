// The seam to the operating system's credential store. Every entry lives
// under one service name with an account name; secrets are UTF-8 texts.
// There is deliberately no fallback to a plain file.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qzt::platform {

struct KeyringError {
  enum class Kind {
    Unavailable,  // no entry can be formed for the account
    Failure,      // the credential store failed
  };
  Kind kind = Kind::Failure;
  std::string reason;  // the credential facility's own description
};

template <class T = void>
using KeyringResult = std::expected<T, KeyringError>;

class Keyring {
 public:
  virtual ~Keyring() = default;
  // The secret, or none when the store has no entry for the account.
  virtual KeyringResult<std::optional<std::string>> get(std::string_view account) = 0;
  // Creates or replaces the entry.
  virtual KeyringResult<> set(std::string_view account, std::string_view secret) = 0;
  // Deletes the entry; an entry that is already gone is not an error.
  virtual KeyringResult<> remove(std::string_view account) = 0;
};

// The Secret Service over D-Bus (libsecret), entries under `service` with
// the account as an attribute.
std::unique_ptr<Keyring> make_secret_service_keyring(std::string service);

}  // namespace qzt::platform
