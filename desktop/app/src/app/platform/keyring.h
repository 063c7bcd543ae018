// The seam to the operating system's credential store. Every entry lives
// under one service name with an account name; secrets are UTF-8 texts.
// There is deliberately no fallback to a plain file.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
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

// An in-memory credential store for tests, with switches to make each
// operation fail.
class MemoryKeyring final : public Keyring {
 public:
  KeyringResult<std::optional<std::string>> get(std::string_view account) override;
  KeyringResult<> set(std::string_view account, std::string_view secret) override;
  KeyringResult<> remove(std::string_view account) override;

  // Makes the next and every later call of that operation fail, until reset.
  void fail_get(std::optional<KeyringError> error);
  void fail_set(std::optional<KeyringError> error);
  void fail_remove(std::optional<KeyringError> error);

  std::map<std::string, std::string, std::less<>> entries() const;
  void put(std::string account, std::string secret);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::optional<KeyringError> fail_get_, fail_set_, fail_remove_;
};

}  // namespace qzt::platform
