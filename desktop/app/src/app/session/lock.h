// The PIN lock: the salted PIN hash in the user's store (meta "lock_pin"),
// its check and change, and the process-wide lockout that slows guessing.
// Key derivation is slow on purpose (PBKDF2, 120,000 rounds), so it always
// runs in a blocking job, never on a handler's worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/command.h"
#include "app/state.h"
#include "clock.h"
#include "db/sqlite.h"
#include "json/json.h"

namespace qzt {

// The PIN record as stored: salt, then hash, each 64 lower-case hex digits.
struct Stored {
  std::string salt;
  std::string hash;
};

constexpr auto json_record(json::of<Stored>) {
  return json::record("Stored", json::field("salt", &Stored::salt),
                      json::field("hash", &Stored::hash));
}

inline constexpr uint32_t kPinIterations = 120'000;

// PBKDF2-HMAC-SHA256 of the PIN's UTF-8 bytes with the salt's hex text taken
// as ASCII bytes; 32 bytes as 64 lower-case hex digits. Fails only when
// OpenSSL does.
std::expected<std::string, std::string> derive_pin_key(std::string_view pin,
                                                       std::string_view salt_hex);

// True when the PIN is 4 to 8 bytes, each an ASCII digit.
bool pin_has_form(std::string_view pin);

// The stored record; none when absent, NULL, unreadable, or when its salt or
// hash is not 64 lower-case hex digits.
DbResult<std::optional<Stored>> read_stored_pin(Db& db);

// The work behind the commands; failures are display texts.
std::expected<bool, std::string> has_pin(AppState& state);
// False when no readable record is stored.
std::expected<bool, std::string> verify_pin(AppState& state, std::string_view pin);
// Checks `current` against a stored record, then stores `pin` with a new salt.
std::expected<void, std::string> set_pin(AppState& state, const std::optional<std::string>& current,
                                         std::string_view pin);

// Wrong tries and the lockout they cause; one for the process, in memory
// only, read on the process clock's monotonic time.
class PinLockout {
 public:
  using Instant = Clock::MonotonicTime;

  // While a lockout runs: the whole seconds left plus one. An expired
  // lockout is left as it is.
  std::optional<int64_t> wait_seconds(Instant now);
  // A right PIN: no failures, no lockout.
  void right();
  // A wrong PIN: one more failure; from the fifth on, locks for 15 s doubled
  // per further failure, at most 960 s.
  void wrong(Instant now);

  uint32_t failures();
  // Back to the state at start-up (tests).
  void reset();

 private:
  std::mutex mutex_;
  uint32_t failures_ = 0;
  std::optional<Instant> locked_until_;
};

PinLockout& pin_lockout();

// The commands.
void lock_has_pin(HandlerCall call);
void lock_set_pin(HandlerCall call, std::string pin, std::optional<std::string> current);
void lock_unlock(HandlerCall call, std::string pin);

}  // namespace qzt
