// The one application state and the signed-in session. Every slot but the
// data folder sits behind its own mutex, held only while the slot is read,
// copied or changed; nothing waits for the store or the network under it.
// std::mutex has no poisoning, so a slot is always taken over as the last
// holder left it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "api/account.h"
#include "app/print_job.h"
#include "app/wake.h"
#include "db/sqlite.h"

namespace qzt {

// A value with its own mutex; lock() gives access for as long as the guard
// lives.
template <class T>
class Guarded {
 public:
  class Locked {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Guarded;
    Locked(std::mutex& mutex, T& value) : guard_(mutex), value_(&value) {}
    std::unique_lock<std::mutex> guard_;
    T* value_;
  };

  Locked lock() { return Locked(mutex_, value_); }

 private:
  std::mutex mutex_;
  T value_{};
};

struct AppState;

// The signed-in session in memory. Copies share the one store connection
// (behind the store's own mutex); it closes when the last copy goes. Each
// session gets a generation number when it is made, and copies keep it, so
// an operation can tell whether the slot still holds the session it started
// from.
class CurrentSession {
 public:
  CurrentSession(std::string server_url_, User user_, std::optional<std::string> token_,
                 std::optional<ActiveBusiness> business_, SharedDb db_);

  std::string server_url;
  User user;
  std::optional<std::string> token;
  std::optional<ActiveBusiness> business;
  SharedDb db;
  bool auth_expired = false;
  // Whose keyring entry ("token:" + this id) holds the token, the one that
  // sign-out removes: the user's id, unless the restore at start read the
  // token under the id that config.json names.
  std::string token_user_id;

  uint64_t generation() const { return generation_; }
  // Requested, for every copy, once set_session takes the session out of
  // the slot (a sign-out, or another sign-in in its place): what still runs
  // for it can stop at its next step.
  std::stop_token ended() const { return ended_.get_token(); }

 private:
  friend void set_session(AppState& state, std::optional<CurrentSession> session);
  uint64_t generation_;
  std::stop_source ended_;
};

struct AppState {
  explicit AppState(std::filesystem::path data_dir_) : data_dir(std::move(data_dir_)) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const std::filesystem::path data_dir;
  // Why the data folder is not trusted with the session (another user owns
  // it, others may write in it), or none. Set by setup before any command or
  // thread runs, read-only afterwards.
  std::optional<std::string> data_dir_not_private;
  Guarded<std::optional<CurrentSession>> session;
  Guarded<std::optional<WakeSender>> sync_wake;
  Guarded<std::optional<WakeSender>> backup_wake;
  Guarded<std::optional<PrintJob>> print_job;
  // Held for a whole sync pass, so the background pass and `sync_now` never
  // overlap. Never taken while another mutex of the state is held.
  std::mutex sync_lock;
  // Held by a live SQL backup from its export to its status, so two
  // backups never interleave and an older export never replaces a newer
  // one. Taken before the store's lock, never while holding it.
  std::mutex backup_lock;
};

// A copy of the session, or none while signed out.
std::optional<CurrentSession> current_session(AppState& state);

// Replaces the session (or clears it). A session that leaves the slot (not
// put back as a copy of itself) is ended(). The replaced session's store
// closes here when the slot held its last share.
void set_session(AppState& state, std::optional<CurrentSession> session);

// Whether the slot still holds the session `of` was copied from (same
// generation): false once it was signed out or another sign-in replaced it.
bool is_current_session(AppState& state, const CurrentSession& of);

// The three operations below change the slot only while it still holds the
// session `from` was copied from (same generation); they answer whether they
// did. Signed out, or after a sign-out and a new sign-in, they change
// nothing.
bool set_active_business(AppState& state, const CurrentSession& from,
                         std::optional<ActiveBusiness> business);
// Answers true only when it marked a session that was not marked yet: once
// for each time the server ends the session.
bool mark_auth_expired(AppState& state, const CurrentSession& from);
// Sets the business and clears auth_expired.
bool refresh_active_business(AppState& state, const CurrentSession& from,
                             std::optional<ActiveBusiness> business);

// Puts a thread's wake sender into its slot (a sender already there is
// dropped).
void set_sync_wake(AppState& state, WakeSender sender);
void set_backup_wake(AppState& state, WakeSender sender);

// One wake to the sync or the SQL backup thread when its sender is in the
// slot; otherwise, or when that thread has ended, nothing happens.
void wake_sync(AppState& state);
void wake_backup(AppState& state);

// The print window's job: replaced by each job shown, copied out by
// `get_print_job`, never cleared.
void replace_print_job(AppState& state, PrintJob job);
std::optional<PrintJob> copy_print_job(AppState& state);

}  // namespace qzt
