/*
 * Checks, stores and rate-limits the PIN. has_pin, verify_pin and set_pin each take the session,
 * lock its store and read the record through read_stored_pin, so a damaged record counts as no PIN
 * in all three. Setting and unlocking derive a key, so their commands hand that work to a job. An
 * unlock try passes the lockout first, then the job, then the completion callback, which reports a
 * right or wrong PIN back to the lockout. The lockout has its own mutex and is not part of the
 * store.
 */
#include "app/session/lock.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <utility>

#include "app/app.h"
#include "db/meta.h"
#include "db/meta_keys.h"
#include "db/store.h"

namespace qzt {

namespace {

constexpr char kBadFormText[] = "Use 4 to 8 digits.";
constexpr char kCurrentWrongText[] = "The current PIN is wrong.";
constexpr char kNotThePinText[] = "That's not the PIN.";

constexpr uint32_t kFailuresBeforeLockout = 5;
constexpr uint32_t kMaxDoublings = 6;
constexpr std::chrono::seconds kFirstLockout{15};

// Same length and same characters, in time that does not depend on where
// they differ.
bool same_hash(std::string_view a, std::string_view b) {
  // The size test must come first: CRYPTO_memcmp reads a.size() bytes from both sides, whatever
  // b's length is.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// 64 lower-case hex digits, the form of a stored salt and hash.
bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Whether `pin` derives to the record's hash with the record's salt.
std::expected<bool, std::string> matches(const Stored& stored, std::string_view pin) {
  auto key = derive_pin_key(pin, stored.salt);
  // A failed derivation stays an error instead of becoming false, so lock_unlock does not count it
  // as a wrong try.
  if (!key) return std::unexpected(std::move(key.error()));
  return same_hash(*key, stored.hash);
}

std::expected<std::optional<Stored>, std::string> read_stored(Db& db) {
  auto stored = read_stored_pin(db);
  if (!stored) return std::unexpected(db_error_text(stored.error()));
  return std::move(*stored);
}

}  // namespace

std::expected<std::string, std::string> derive_pin_key(std::string_view pin,
                                                       std::string_view salt_hex) {
  // 32 bytes give the 64 hex digits that is_hex_digest demands of a stored hash. The record holds
  // neither key size nor round count, so changing either here makes the PINs already stored
  // unusable.
  std::array<unsigned char, 32> key{};
  const int ok = PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()),
                                   reinterpret_cast<const unsigned char*>(salt_hex.data()),
                                   static_cast<int>(salt_hex.size()), kPinIterations, EVP_sha256(),
                                   static_cast<int>(key.size()), key.data());
  if (ok != 1) return std::unexpected(std::string("internal error: the PIN key derivation failed"));
  std::string hex = hex_encode(key);
  // Wipes the raw key from the stack; a plain memset could be optimised away, since the array is
  // not read again.
  OPENSSL_cleanse(key.data(), key.size());
  return hex;
}

bool pin_has_form(std::string_view pin) {
  return pin.size() >= 4 && pin.size() <= 8 &&
         std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

DbResult<std::optional<Stored>> read_stored_pin(Db& db) {
  auto text = meta_get(db, meta_key::kLockPin);
  if (!text) return std::unexpected(text.error());
  if (!text->has_value()) return std::optional<Stored>();
  // A damaged or foreign record counts as no PIN. One whose salt or hash is
  // not of the form written here is damaged too: no PIN could ever match
  // it, and the PIN could never be changed again.
  auto stored = json::read<Stored>(**text);
  if (!stored || !is_hex_digest(stored->salt) || !is_hex_digest(stored->hash)) {
    return std::optional<Stored>();
  }
  return std::optional<Stored>(std::move(*stored));
}

std::expected<bool, std::string> has_pin(AppState& state) {
  auto session = take_session(state, Needs::Session);
  if (!session) return std::unexpected(std::move(session.error()));
  auto db = session->db.lock();
  auto stored = read_stored(*db);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return stored->has_value();
}

std::expected<bool, std::string> verify_pin(AppState& state, std::string_view pin) {
  auto session = take_session(state, Needs::Session);
  if (!session) return std::unexpected(std::move(session.error()));
  auto db = session->db.lock();
  auto stored = read_stored(*db);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // No record gives false, not an error, so lock_unlock treats it like a wrong PIN.
  if (!stored->has_value()) return false;
  return matches(**stored, pin);
}

std::expected<void, std::string> set_pin(AppState& state, const std::optional<std::string>& current,
                                         std::string_view pin) {
  auto session = take_session(state, Needs::Session);
  if (!session) return std::unexpected(std::move(session.error()));
  // Held for the whole change, so two changes never interleave.
  auto db = session->db.lock();
  auto stored = read_stored(*db);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // Only a valid record asks for the current PIN; for a first PIN, `current` is ignored whatever
  // it holds.
  if (stored->has_value()) {
    if (!current) return std::unexpected(std::string(kCurrentWrongText));
    auto right = matches(**stored, *current);
    if (!right) return std::unexpected(std::move(right.error()));
    if (!*right) return std::unexpected(std::string(kCurrentWrongText));
  }
  Stored record;
  // A fresh salt makes the same PIN hash differently after each change. It has to be 64 lower-case
  // hex digits, or read_stored_pin would take the new record for a damaged one.
  record.salt = new_db_key();
  auto hash = derive_pin_key(pin, record.salt);
  if (!hash) return std::unexpected(std::move(hash.error()));
  record.hash = std::move(*hash);
  // Salt and hash go into one meta value, so no reader can find a new salt beside an old hash.
  if (auto written = meta_set(*db, meta_key::kLockPin, json::write(record)); !written) {
    return std::unexpected(db_error_text(written.error()));
  }
  return {};
}

// ---- PinLockout

std::optional<int64_t> PinLockout::wait_seconds(Instant now) {
  std::lock_guard lock(mutex_);
  // Expiry does not clear failures_: after a 15 s lockout has run out, the next wrong PIN is the
  // sixth failure and locks for 30 s at once.
  if (!locked_until_ || now >= *locked_until_) return std::nullopt;
  // The cast drops the fraction and the added one makes up for it: 14.2 s left gives 15, and 0.3 s
  // gives 1, never 0.
  auto left = std::chrono::duration_cast<std::chrono::seconds>(*locked_until_ - now);
  return left.count() + 1;
}

void PinLockout::right() {
  std::lock_guard lock(mutex_);
  failures_ = 0;
  locked_until_.reset();
}

void PinLockout::wrong(Instant now) {
  std::lock_guard lock(mutex_);
  // Stops at the maximum, because wrapping round to 0 would put the count below the lockout
  // threshold again.
  if (failures_ < UINT32_MAX) ++failures_;
  if (failures_ >= kFailuresBeforeLockout) {
    // The test above keeps the subtraction from going below zero, and the cap bounds the shift.
    // Failure 5 gives 0 doublings and 15 s, failure 7 gives 2 and 60 s, and failure 11 onwards
    // gives 6 and 960 s.
    const uint32_t doublings = std::min(failures_ - kFailuresBeforeLockout, kMaxDoublings);
    locked_until_ = now + kFirstLockout * (int64_t{1} << doublings);
  }
}

uint32_t PinLockout::failures() {
  std::lock_guard lock(mutex_);
  return failures_;
}

void PinLockout::reset() {
  std::lock_guard lock(mutex_);
  failures_ = 0;
  locked_until_.reset();
}

PinLockout& pin_lockout() {
  static PinLockout lockout;
  return lockout;
}

// ---- the commands

void lock_has_pin(HandlerCall call) {
  // One meta read in the handler itself; no derivation.
  auto has = has_pin(call.state());
  if (!has) return std::move(call).finish(failure(std::move(has.error())));
  std::move(call).finish(json_answer(*has ? "true" : "false"));
}

void lock_set_pin(HandlerCall call, std::string pin, std::optional<std::string> current) {
  // Only the new PIN's form is checked, before a job is spent on it; a malformed `current` simply
  // fails to match.
  if (!pin_has_form(pin)) return std::move(call).finish(failure(kBadFormText));
  // Fetched before run_job consumes `call`; the job keeps this reference, so the state must
  // outlive it.
  AppState& state = call.state();
  std::move(call).run_job(
      [&state, pin = std::move(pin), current = std::move(current)]() -> Answer {
        auto changed = set_pin(state, current, pin);
        if (!changed) return failure(std::move(changed.error()));
        return null_answer();
      },
      [](HandlerCall done, Answer answer) { std::move(done).finish(std::move(answer)); });
}

void lock_unlock(HandlerCall call, std::string pin) {
  if (auto wait = pin_lockout().wait_seconds(process_clock().monotonic())) {
    return std::move(call).finish(failure(fmt::format("Too many wrong tries. Wait {} s.", *wait)));
  }
  AppState& state = call.state();
  // The job answers "true" or "false"; its failures (signed out, the store)
  // are not tries and are answered as they are.
  std::move(call).run_job(
      [&state, pin = std::move(pin)]() -> Answer {
        auto right = verify_pin(state, pin);
        if (!right) return failure(std::move(right.error()));
        return json_answer(*right ? "true" : "false");
      },
      [](HandlerCall done, Answer answer) {
        if (!answer) return std::move(done).finish(std::move(answer));
        if (*answer == "true") {
          pin_lockout().right();
          return std::move(done).finish(null_answer());
        }
        // The clock is read again here, so the lockout runs from the end of the slow check, not
        // from its start.
        pin_lockout().wrong(process_clock().monotonic());
        std::move(done).finish(failure(kNotThePinText));
      });
}

}  // namespace qzt
