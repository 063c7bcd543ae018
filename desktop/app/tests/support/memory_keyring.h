// An in-memory credential store for tests, with switches to make each
// operation fail.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/keyring.h"

namespace qzt::platform {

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
