/*
 * Carries a command from its argument text to its reply. start_job makes the whole round in one
 * blocking job: it prepares the work, takes the session the row needs, runs the work, applies the
 * row's steps and answers. A task started by spawn_handler gets the window and the reply instead;
 * a HandlerCall holds these two, checks the session with guard, can pass work through run_job and
 * closes with finish. An exception from the work becomes a failure text, so the reply is still
 * answered, and steps are applied before the reply is sent.
 */
#include "app/command.h"

#include <fmt/format.h>

#include <exception>

#include "app/app.h"
#include "log.h"

namespace qzt {

namespace {

constexpr char kJobEndedText[] = "internal error: the job ended abnormally";

// Runs a job's work; an exception becomes the runtime's text for a job that
// ended abnormally.
template <class Work>
Answer run_caught(Work&& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    logger()->error("a command's job ended with an exception: {}", e.what());
    return failure(std::string("internal error: ") + e.what());
  } catch (...) {
    logger()->error("a command's job ended with an exception that is not a std::exception");
    return failure(kJobEndedText);
  }
}

// The row's steps of one side: after a success all of them, after a
// failure only those marked even_on_failure.
void apply_steps(App& app, const std::vector<After>& after, bool by_job, bool succeeded) {
  // For example, after a failure a step with by_job false is applied by finish only if it is
  // marked even_on_failure; one with by_job true is left out there in either case.
  for (const auto& a : after) {
    if (a.by_job == by_job && (succeeded || a.even_on_failure)) apply_step(app, a.step);
  }
}

void apply_steps(App& app, const std::vector<Step>& steps) {
  for (auto s : steps) apply_step(app, s);
}

void send(platform::Reply& reply, Answer answer) {
  if (answer) {
    reply.resolve(std::move(*answer));
  } else {
    reply.reject(std::move(answer.error()));
  }
}

}  // namespace

void apply_step(App& app, Step step) {
  switch (step) {
    case Step::WakeSync:
      wake_sync(app.state());
      break;
    case Step::WakeBackup:
      wake_backup(app.state());
      break;
    case Step::EmitSession:
      // The action is looked up in the command set at the time of the step; with none set, the
      // step does nothing.
      if (StepAction emit = app.commands().emit_session()) emit(app);
      break;
  }
}

std::expected<CurrentSession, std::string> take_session(AppState& state, Needs needs) {
  auto session = current_session(state);
  if (!session) return std::unexpected(std::string(kSignedOutText));
  // Sign-in is checked first, so a signed-out user gets the signed-out text even where a business
  // is needed too. LocalCache asks for the same as Business here; start_job treats its refusal
  // differently.
  if ((needs == Needs::Business || needs == Needs::LocalCache) && !session->business) {
    return std::unexpected(std::string(kNoBusinessText));
  }
  return std::move(*session);
}

// ---- Job

Job::Job(App& app, const CommandRow& row, std::optional<CurrentSession> session)
    : app_(&app), row_(&row), session_(std::move(session)) {}

AppState& Job::state() const { return app_->state(); }

platform::Shell& Job::shell() const { return app_->shell(); }

std::string_view Job::command() const { return row_->name; }

// ---- HandlerCall

HandlerCall::HandlerCall(App& app, const CommandRow& row, std::string window, platform::Reply reply)
    : app_(&app), row_(&row), window_(std::move(window)), reply_(std::move(reply)) {}

AppState& HandlerCall::state() const { return app_->state(); }

platform::Shell& HandlerCall::shell() const { return app_->shell(); }

std::string_view HandlerCall::command() const { return row_->name; }

std::expected<CurrentSession, std::string> HandlerCall::guard() const {
  // Calling guard asks for a session in itself, so a row that needs nothing is checked as if it
  // needed one.
  return take_session(app_->state(), row_->needs == Needs::Nothing ? Needs::Session : row_->needs);
}

void HandlerCall::run_job(Work work, Then then) && {
  App& app = *app_;
  // The call moves into the blocking job and then into a runtime task, and the reply travels with
  // it. Whoever gets the call in `then` must answer it, usually through finish.
  app.runtime().spawn_blocking(
      [call = std::move(*this), work = std::move(work), then = std::move(then)]() mutable {
        Answer answer = run_caught(work);
        // Drops what the work captured while still in the blocking job, before `then` is queued.
        work = nullptr;
        App& a = *call.app_;
        a.runtime().spawn(
            [call = std::move(call), then = std::move(then), answer = std::move(answer)]() mutable {
              then(std::move(call), std::move(answer));
            });
      });
}

void HandlerCall::finish(Answer answer) && {
  apply_steps(*app_, row_->after, false, answer.has_value());
  // The steps in extra_ follow a success only, after the row's own; even_on_failure has no
  // counterpart for them.
  if (answer) apply_steps(*app_, extra_);
  send(reply_, std::move(answer));
}

// ---- detail

namespace detail {

std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view reason) {
  return fmt::format("invalid argument `{}` of command `{}`: {}", key, command, reason);
}

std::string arguments_error(std::string_view command, std::string_view reason) {
  return fmt::format("invalid arguments of command `{}`: {}", command, reason);
}

std::expected<nlohmann::json, std::string> parse_arguments(const CommandRow& row,
                                                           std::string_view args_json) {
  // No text at all counts as a command without arguments, whereas a text such as [1] parses but is
  // refused below because it is not an object.
  if (args_json.empty()) return nlohmann::json::object();
  auto parsed = json::parse_value(args_json);
  if (!parsed) {
    // The argument whose value holds the fault; a key the command does not
    // take is not named (its text is the caller's, not ours).
    const std::string& member = parsed.error().member;
    for (std::string_view key : row.args) {
      if (key == member) return std::unexpected(argument_error(row.name, key, parsed.error().message));
    }
    return std::unexpected(arguments_error(row.name, parsed.error().message));
  }
  if (!parsed->is_object()) {
    return std::unexpected(arguments_error(row.name, "the arguments are not a JSON object"));
  }
  return std::move(*parsed);
}

void spawn_handler(App& app, const CommandRow&, const platform::Call& call, platform::Reply& reply,
                   std::move_only_function<void(std::string, platform::Reply)> task) {
  // The task may begin after this function has returned, so it captures the window and the reply
  // by value rather than by reference to the caller's.
  app.runtime().spawn([task = std::move(task), window = call.window,
                       r = std::move(reply)]() mutable { task(std::move(window), std::move(r)); });
}

void start_job(App& app, const CommandRow& row, platform::Reply reply, JobStart start) {
  app.runtime().spawn_blocking(
      [&app, &row, reply = std::move(reply), start = std::move(start)]() mutable {
        auto work = start();
        start = nullptr;
        // A refusal at this point rejects at once: no session is taken and none of the row's steps
        // run, not even those marked even_on_failure.
        if (!work) return reply.reject(std::move(work.error()));
        std::vector<Step> extra;
        Answer answer = run_caught([&]() -> Answer {
          std::optional<CurrentSession> session;
          if (row.needs != Needs::Nothing) {
            auto taken = take_session(app.state(), row.needs);
            if (!taken) {
              // The local-cache commands answer null instead; the handler's
              // steps still follow, the job's do not.
              if (row.needs == Needs::LocalCache) return null_answer();
              return failure(std::move(taken.error()));
            }
            session = std::move(*taken);
          }
          Job job(app, row, std::move(session));
          Answer out = (*work)(job);
          // These steps run inside run_caught, so one that throws turns the answer into a failure.
          if (out) apply_steps(app, row.after, true, true);
          extra = job.extra_steps();
          return out;
        });
        *work = nullptr;
        // The work is already destroyed here. When a LocalCache command lacks its session or
        // business, the null answer arrives as a success: the handler's steps run, and extra is
        // still empty because no Job was made.
        apply_steps(app, row.after, false, answer.has_value());
        if (answer) apply_steps(app, extra);
        send(reply, std::move(answer));
      });
}

void answer_main(platform::Reply& reply, std::move_only_function<Answer()> work) {
  // Runs the work on the calling thread and answers before returning, without applying any steps.
  send(reply, run_caught(work));
}

}  // namespace detail

}  // namespace qzt
