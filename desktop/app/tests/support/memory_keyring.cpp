/*
 * Stands in for the credential store with a locked map, testing for a planted error before
 * touching the entries, so that a failed set or remove leaves them unchanged.
 */
#include "support/memory_keyring.h"

namespace qzt::platform {

KeyringResult<std::optional<std::string>> MemoryKeyring::get(std::string_view account) {
  std::lock_guard lock(mutex_);
  if (fail_get_) return std::unexpected(*fail_get_);
  auto found = entries_.find(account);
  // A missing account is a success holding an empty optional, which lets callers tell it from a
  // failing store.
  if (found == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(found->second);
}

KeyringResult<> MemoryKeyring::set(std::string_view account, std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (fail_set_) return std::unexpected(*fail_set_);
  entries_.insert_or_assign(std::string(account), std::string(secret));
  return {};
}

KeyringResult<> MemoryKeyring::remove(std::string_view account) {
  std::lock_guard lock(mutex_);
  if (fail_remove_) return std::unexpected(*fail_remove_);
  // Removing an account that is not there succeeds as well, so a second removal gives the same
  // result.
  if (auto found = entries_.find(account); found != entries_.end()) entries_.erase(found);
  return {};
}

void MemoryKeyring::fail_get(std::optional<KeyringError> error) {
  std::lock_guard lock(mutex_);
  fail_get_ = std::move(error);
}

void MemoryKeyring::fail_set(std::optional<KeyringError> error) {
  std::lock_guard lock(mutex_);
  fail_set_ = std::move(error);
}

void MemoryKeyring::fail_remove(std::optional<KeyringError> error) {
  std::lock_guard lock(mutex_);
  fail_remove_ = std::move(error);
}

std::map<std::string, std::string, std::less<>> MemoryKeyring::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

// Ignores the planted set error, so a test can seed entries while set() is failing.
void MemoryKeyring::put(std::string account, std::string secret) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::move(account), std::move(secret));
}

}  // namespace qzt::platform
