// What a command is made of: one row of the command table (name, where it
// runs, what it needs, its argument keys, what follows a success) and the
// function that does its work. The dispatcher reads the row; the function's
// parameter types say how each argument is decoded.
//
// Three kinds of work function, made into a row's entry by:
//   job(fn)      Answer fn(Job&, A...)          one blocking job after the guards
//   handler(fn)  void fn(HandlerCall, A...)     on a worker; may hand parts to jobs
//   on_main(fn)  Answer fn(App&, A...)          in the dispatcher, on the main thread
// A is each argument's type: anything the JSON record layer reads
// (std::string, bool, an integer type, nlohmann::json for any value, a
// std::vector, a declared record), or std::optional of one of these for an
// optional argument (missing or null is none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/command_args.h"
#include "app/platform/shell.h"
#include "app/state.h"

namespace qzt {

class App;

// A command's outcome: a JSON text, or a failure text shown as it is.
using Answer = std::expected<std::string, std::string>;

inline Answer json_answer(std::string json_text) { return json_text; }
inline Answer null_answer() { return std::string("null"); }
inline Answer failure(std::string text) { return std::unexpected(std::move(text)); }

inline constexpr char kSignedOutText[] = "You're signed out.";
inline constexpr char kNoBusinessText[] = "Pick a business first.";

// Where a command's work runs.
enum class Runs {
  Main,        // the dispatcher answers it on the main thread
  Handler,     // the handler on a worker, no blocking job
  Job,         // one blocking job that the handler waits for
  HandlerJob,  // the handler on a worker, with parts in blocking jobs
};

// The common guards a command takes before its work.
enum class Needs {
  Nothing,
  Session,     // "You're signed out."
  Business,    // "You're signed out.", then "Pick a business first."
  LocalCache,  // session and business, but null is answered instead of a failure
};

// What follows a success, in the row's order.
enum class Step { WakeSync, WakeBackup, EmitSession };

struct After {
  Step step;
  bool by_job = false;           // done at the end of the job rather than by the handler
  bool even_on_failure = false;  // by the handler whatever the outcome
};

inline constexpr After kWakeSync{Step::WakeSync};
inline constexpr After kWakeBackup{Step::WakeBackup};
inline constexpr After kEmitSession{Step::EmitSession};
inline constexpr After kJobWakeSync{Step::WakeSync, true};
inline constexpr After kJobWakeBackup{Step::WakeBackup, true};
inline constexpr After kJobEmitSession{Step::EmitSession, true};
// The event `session` after the job, also when it failed (`sync_now`).
inline constexpr After kEmitSessionAlways{Step::EmitSession, false, true};

// What a step does that the host does not know itself (the event
// `session`, which the session room registers on the command set).
using StepAction = void (*)(App& app);

// Does one step: wake_sync, wake_backup, or for EmitSession the action
// registered on the application's command set (CommandSet::emit_session).
void apply_step(App& app, Step step);

// The guards of `needs` (Session or Business) on the current session: its
// copy, or the guard's failure text.
std::expected<CurrentSession, std::string> take_session(AppState& state, Needs needs);

struct CommandRow;

// What a blocking job of a Runs::Job command sees.
class Job {
 public:
  Job(App& app, const CommandRow& row, std::optional<CurrentSession> session);

  App& app() const { return *app_; }
  AppState& state() const;
  platform::Shell& shell() const;
  std::string_view command() const;
  // The copy the guards took; only for rows that need a session.
  const CurrentSession& session() const { return *session_; }
  // The active business; only for rows that need one.
  const ActiveBusiness& business() const { return *session_->business; }
  // Adds a step for the handler after this success, after the row's own
  // (for events the table marks as conditional).
  void also(Step step) { extra_.push_back(step); }
  const std::vector<Step>& extra_steps() const { return extra_; }

 private:
  App* app_;
  const CommandRow* row_;
  std::optional<CurrentSession> session_;
  std::vector<Step> extra_;
};

// One call in the hands of a Runs::Handler or Runs::HandlerJob command.
// Move-only; dropping it unanswered rejects the call.
class HandlerCall {
 public:
  HandlerCall(App& app, const CommandRow& row, std::string window, platform::Reply reply);
  HandlerCall(HandlerCall&&) noexcept = default;
  HandlerCall& operator=(HandlerCall&&) noexcept = default;

  App& app() const { return *app_; }
  AppState& state() const;
  platform::Shell& shell() const;
  std::string_view command() const;
  const std::string& window() const { return window_; }

  // The row's guards, taken now.
  std::expected<CurrentSession, std::string> guard() const;

  using Work = std::move_only_function<Answer()>;
  using Then = std::move_only_function<void(HandlerCall call, Answer answer)>;
  // Runs `work` on the blocking pool, then `then` back on a worker with the
  // call and the work's answer ("internal error: ..." when it threw).
  void run_job(Work work, Then then) &&;
  // Answers the call; after a success the row's handler steps and those
  // added with also() come first.
  void finish(Answer answer) &&;
  void also(Step step) { extra_.push_back(step); }

 private:
  App* app_;
  const CommandRow* row_;
  std::string window_;
  platform::Reply reply_;
  std::vector<Step> extra_;
};

enum class EntryKind { None, Main, Handler, Job };

// The dispatcher's side of a row: runs on the main thread with the call.
struct Entry {
  using Run = std::function<void(App& app, const CommandRow& row, const platform::Call& call,
                                 platform::Reply& reply)>;
  EntryKind kind = EntryKind::None;
  std::size_t arity = 0;
  Run run;
};

struct CommandRow {
  std::string_view name;
  Runs runs;
  Needs needs;
  std::vector<std::string_view> args;  // camelCase keys, in decoding order
  std::vector<After> after;
  Entry entry;
};

namespace detail {

template <class F>
struct signature : signature<decltype(&F::operator())> {};
template <class R, class... P>
struct signature<R (*)(P...)> {
  using result = R;
  using params = std::tuple<P...>;
};
template <class R, class... P>
struct signature<R(P...)> : signature<R (*)(P...)> {};
template <class C, class R, class... P>
struct signature<R (C::*)(P...) const> : signature<R (*)(P...)> {};
template <class C, class R, class... P>
struct signature<R (C::*)(P...)> : signature<R (*)(P...)> {};

template <class Tuple>
struct drop_first;
template <class First, class... Rest>
struct drop_first<std::tuple<First, Rest...>> {
  using type = std::tuple<std::decay_t<Rest>...>;
};

template <class F>
using arg_tuple = typename drop_first<typename signature<std::decay_t<F>>::params>::type;

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);
// A fault of the arguments as a whole, or in no argument of the command.
std::string arguments_error(std::string_view command, std::string_view reason);

// The call's arguments as one JSON object; an empty text counts as {}.
std::expected<nlohmann::json, std::string> parse_arguments(const CommandRow& row,
                                                           std::string_view args_json);

template <class T>
std::expected<T, std::string> decode_one(const CommandRow& row, const nlohmann::json& object,
                                         std::string_view key) {
  auto it = object.find(key);
  if constexpr (is_optional_v<T>) {
    if (it == object.end() || it->is_null()) return T{};
  } else if (it == object.end()) {
    return std::unexpected(argument_error(row.name, key, "missing required key"));
  }
  auto value = ArgReader<T>::read(*it);
  if (!value) return std::unexpected(argument_error(row.name, key, value.error()));
  return std::move(*value);
}

// Decodes every argument in the row's order; the first failure stops.
template <class Tuple>
std::expected<Tuple, std::string> decode_arguments(const CommandRow& row,
                                                   std::string_view args_json) {
  Tuple out;
  if constexpr (std::tuple_size_v<Tuple> == 0) {
    (void)row;
    (void)args_json;
    return out;
  } else {
    auto object = parse_arguments(row, args_json);
    if (!object) return std::unexpected(object.error());
    std::string error;
    auto step = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
      if (!error.empty()) return;
      using T = std::tuple_element_t<I, Tuple>;
      auto value = decode_one<T>(row, *object, row.args[I]);
      if (value) {
        std::get<I>(out) = std::move(*value);
      } else {
        error = std::move(value.error());
      }
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (step(std::integral_constant<std::size_t, I>{}), ...);
    }
    (std::make_index_sequence<std::tuple_size_v<Tuple>>{});
    if (!error.empty()) return std::unexpected(std::move(error));
    return out;
  }
}

// Hands the call to a worker, which decodes with `decode` and then runs
// `start` with the decoded arguments.
void spawn_handler(App& app, const CommandRow& row, const platform::Call& call,
                   platform::Reply& reply,
                   std::move_only_function<void(std::string window, platform::Reply reply)> task);

using JobWork = std::move_only_function<Answer(Job& job)>;
// The arguments decoded into the job's work, or the argument error.
using JobStart = std::move_only_function<std::expected<JobWork, std::string>()>;
// All on one thread of the blocking pool, so that a quick command pays for
// one hand-over only: `start` (an argument error is answered at once, with
// no guard, job or step), the guards, the work and the job's steps, then
// the handler's steps and the answer.
void start_job(App& app, const CommandRow& row, platform::Reply reply, JobStart start);

void answer_main(platform::Reply& reply, std::move_only_function<Answer()> work);

}  // namespace detail

// A command whose work is one blocking job: Answer fn(Job&, A...).
template <class F>
Entry job(F fn) {
  using Args = detail::arg_tuple<F>;
  Entry entry;
  entry.kind = EntryKind::Job;
  entry.arity = std::tuple_size_v<Args>;
  entry.run = [fn](App& app, const CommandRow& row, const platform::Call& call,
                   platform::Reply& reply) {
    detail::start_job(
        app, row, std::move(reply),
        [fn, &row, args_json = call.args_json]() mutable -> std::expected<detail::JobWork,
                                                                           std::string> {
          auto args = detail::decode_arguments<Args>(row, args_json);
          if (!args) return std::unexpected(std::move(args.error()));
          return detail::JobWork([fn, decoded = std::move(*args)](Job& j) mutable -> Answer {
            return std::apply([&](auto&... a) -> Answer { return fn(j, std::move(a)...); },
                              decoded);
          });
        });
  };
  return entry;
}

// A command whose handler does its own work: void fn(HandlerCall, A...).
template <class F>
Entry handler(F fn) {
  using Args = detail::arg_tuple<F>;
  Entry entry;
  entry.kind = EntryKind::Handler;
  entry.arity = std::tuple_size_v<Args>;
  entry.run = [fn](App& app, const CommandRow& row, const platform::Call& call,
                   platform::Reply& reply) {
    detail::spawn_handler(app, row, call, reply,
                          [fn, &app, &row, args_json = call.args_json](std::string window,
                                                                       platform::Reply r) mutable {
                            auto args = detail::decode_arguments<Args>(row, args_json);
                            if (!args) return r.reject(std::move(args.error()));
                            std::apply(
                                [&](auto&... a) {
                                  fn(HandlerCall(app, row, std::move(window), std::move(r)),
                                     std::move(a)...);
                                },
                                *args);
                          });
  };
  return entry;
}

// A command answered by the dispatcher on the main thread: Answer fn(App&, A...).
template <class F>
Entry on_main(F fn) {
  using Args = detail::arg_tuple<F>;
  Entry entry;
  entry.kind = EntryKind::Main;
  entry.arity = std::tuple_size_v<Args>;
  entry.run = [fn](App& app, const CommandRow& row, const platform::Call& call,
                   platform::Reply& reply) {
    auto args = detail::decode_arguments<Args>(row, call.args_json);
    if (!args) return reply.reject(std::move(args.error()));
    detail::answer_main(reply, [&]() -> Answer {
      return std::apply([&](auto&... a) -> Answer { return fn(app, std::move(a)...); }, *args);
    });
  };
  return entry;
}

}  // namespace qzt
