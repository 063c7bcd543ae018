/*
 * Swaps, copies and edits the slots of the application state, holding a slot's mutex just for that
 * step. Longer work takes a copy with current_session, runs without the lock and hands the copy
 * back to an editing function, which compares generation numbers before it touches the slot. An
 * edit reaches the slot alone: copies taken earlier keep their old business and auth_expired.
 */
#include "app/state.h"

#include <atomic>
#include <utility>

namespace qzt {

namespace {

uint64_t next_generation() {
  static std::atomic<uint64_t> counter{0};
  // Relaxed order is enough, since only the number's uniqueness matters; the first session gets 1.
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Applies `change` to the session in the slot when it is the one `from` was
// copied from.
template <class Change>
bool change_if_same(AppState& state, const CurrentSession& from, Change&& change) {
  auto slot = state.session.lock();
  // Compared and changed under one lock, so no sign-out can slip in between.
  if (!slot->has_value() || (*slot)->generation() != from.generation()) return false;
  change(**slot);
  return true;
}

void wake(Guarded<std::optional<WakeSender>>& slot) {
  auto sender = slot.lock();
  if (sender->has_value()) (void)(*sender)->send();  // a wake to an ended thread is lost
}

}  // namespace

// token_user_id copies the member user, declared before it and so already filled; the parameter
// user_ has been moved from by then.
CurrentSession::CurrentSession(std::string server_url_, User user_,
                               std::optional<std::string> token_,
                               std::optional<ActiveBusiness> business_, SharedDb db_)
    : server_url(std::move(server_url_)),
      user(std::move(user_)),
      token(std::move(token_)),
      business(std::move(business_)),
      db(std::move(db_)),
      token_user_id(user.id),
      generation_(next_generation()) {}

std::optional<CurrentSession> current_session(AppState& state) { return *state.session.lock(); }

void set_session(AppState& state, std::optional<CurrentSession> session) {
  // Declared outside the block so that the old session outlives the lock: stop callbacks and the
  // closing of its store run with the mutex free.
  std::optional<CurrentSession> replaced;
  {
    auto slot = state.session.lock();
    replaced = std::exchange(*slot, std::move(session));
    // A copy of the same session put back has not left the slot.
    if (replaced && slot->has_value() && (*slot)->generation() == replaced->generation()) {
      // Copies share one stop state, so a stop requested for the old copy would also end the
      // session just put back.
      replaced.reset();
    }
  }
  if (replaced) replaced->ended_.request_stop();
}

bool is_current_session(AppState& state, const CurrentSession& of) {
  auto slot = state.session.lock();
  return slot->has_value() && (*slot)->generation() == of.generation();
}

bool set_active_business(AppState& state, const CurrentSession& from,
                         std::optional<ActiveBusiness> business) {
  return change_if_same(state, from, [&](CurrentSession& s) { s.business = std::move(business); });
}

bool mark_auth_expired(AppState& state, const CurrentSession& from) {
  bool marked = false;
  (void)change_if_same(state, from, [&](CurrentSession& s) {
    // Read before it is set: of two callers reporting the same expiry, the first gets true, the
    // second false.
    marked = !s.auth_expired;
    s.auth_expired = true;
  });
  return marked;
}

bool refresh_active_business(AppState& state, const CurrentSession& from,
                             std::optional<ActiveBusiness> business) {
  return change_if_same(state, from, [&](CurrentSession& s) {
    s.business = std::move(business);
    s.auth_expired = false;
  });
}

void set_sync_wake(AppState& state, WakeSender sender) {
  *state.sync_wake.lock() = std::move(sender);
}

void set_backup_wake(AppState& state, WakeSender sender) {
  *state.backup_wake.lock() = std::move(sender);
}

void wake_sync(AppState& state) { wake(state.sync_wake); }

void wake_backup(AppState& state) { wake(state.backup_wake); }

void replace_print_job(AppState& state, PrintJob job) { *state.print_job.lock() = std::move(job); }

std::optional<PrintJob> copy_print_job(AppState& state) { return *state.print_job.lock(); }

}  // namespace qzt
