/*
 * Drives the command dispatcher through a headless shell: a test invokes a command by name with
 * JSON text and compares the reply, the events sent to windows and the wakes sent to the
 * background loops. Fixtures add rows of their own, named "t_...", next to the program's table, so
 * one rule can be tried without real work behind it. A call passes through name lookup, argument
 * decoding, the guard for session and business, the work itself and then the row's follow-up
 * steps; the groups of tests take these stages in that order. Job bodies run on runtime threads,
 * so what they share with a test is atomic or sits behind a mutex. The load tests hold jobs at a
 * gate, which has to open before their answers can arrive.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/session/session_status.h"
#include "support/app_fixture.h"

namespace qzt {
namespace {

using namespace std::chrono_literals;
using platform::HeadlessShell;
using Clock = std::chrono::steady_clock;

// Compared as whole text, so the order of the keys and the lack of spaces count, and a change of
// version has to be made here too.
constexpr char kAppInfo[] = R"({"name":"QZT Desktop","version":"2.0.6","platform":"linux"})";

// A wake channel pair kept in the state's slots, so a test can count wakes.
struct Wakes {
  // The senders move into the state and the receivers stay here. Draining a receiver gives the
  // number of wakes since the last drain and starts again from zero, which lets one pair serve
  // several cases in a row.
  explicit Wakes(AppState& state) {
    auto [s, r] = make_wake_channel();
    auto [bs, br] = make_wake_channel();
    set_sync_wake(state, std::move(s));
    set_backup_wake(state, std::move(bs));
    sync.emplace(std::move(r));
    backup.emplace(std::move(br));
  }
  // Optional only because the pairs are made in the constructor's body; both are filled once it
  // has run, so the tests dereference them unchecked.
  std::optional<WakeReceiver> sync, backup;
};

class Dispatcher : public testing::AppFixture {};

// ---- the table

TEST_F(Dispatcher, TheTableDeclaresEachCommandOnce) {
  const auto& table = command_table();
  EXPECT_EQ(table.size(), 57u);
  std::set<std::string_view> names;
  std::vector<std::string_view> on_main;
  for (const auto& row : table) {
    // The second half of insert's result is false for a name already in the set, which is how a
    // duplicate row shows up.
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    // The bounds are the lengths of the present extremes: "sale" has 4 characters and
    // "capture_workspace_screenshot" has 28. A shorter or longer name needs new bounds.
    EXPECT_GE(row.name.size(), 4u) << row.name;
    EXPECT_LE(row.name.size(), 28u) << row.name;
    if (row.runs == Runs::Main) on_main.push_back(row.name);
  }
  // Vectors compare in order, so this fixes both which rows run on the main thread and their
  // sequence in the table. The list of registered names below is just as strict: a new command
  // goes into it at its place in the table, and the count above rises with it.
  EXPECT_EQ(on_main, (std::vector<std::string_view>{"app_info", "get_print_job", "print_webview"}));
  // Only built rows are registered; the others are unknown commands.
  EXPECT_EQ(app_.commands().names(), (std::vector<std::string>{"app_info",
                                                               "session",
                                                               "web_session",
                                                               "sign_in",
                                                               "sign_out",
                                                               "businesses",
                                                               "switch_business",
                                                               "device_setting_get",
                                                               "device_setting_set",
                                                               "lock_unlock",
                                                               "lock_set_pin",
                                                               "lock_has_pin",
                                                               "capture_workspace_screenshot",
                                                               "finish_screenshot_tour",
                                                               "outbox_pending",
                                                               "outbox_retry",
                                                               "outbox_enqueue",
                                                               "sync_now",
                                                               "sync_log",
                                                               "products",
                                                               "customers",
                                                               "money_locations",
                                                               "local_apply_mutation",
                                                               "local_cache_snapshot",
                                                               "local_queue_drained",
                                                               "local_remap_id",
                                                               "charge",
                                                               "sale",
                                                               "recent_sales",
                                                               "pending_money",
                                                               "cash_rounding",
                                                               "sale_return",
                                                               "holds",
                                                               "hold_save",
                                                               "hold_take",
                                                               "get_print_job",
                                                               "print_webview",
                                                               "list_printers",
                                                               "open_print_preview",
                                                               "open_drawer",
                                                               "print_test_page",
                                                               "print_shift_report",
                                                               "print_docket",
                                                               "print_receipt",
                                                               "print_sale",
                                                               "filing_status",
                                                               "filing_save_settings",
                                                               "filing_ensure_folders",
                                                               "filing_save_document",
                                                               "filing_write_explicit",
                                                               "filing_open_path",
                                                               "backup_status",
                                                               "backup_run_now",
                                                               "backup_export_sql",
                                                               "backup_import_sql",
                                                               "legacy_inspect",
                                                               "legacy_import"}));
  // Every row is built now; a name outside the table stays unknown.
  EXPECT_EQ(app_.commands().names().size(), table.size());
  // The refusal is an ordinary failed answer whose text is made from the name asked for.
  auto unknown_call = call("print_everything");
  EXPECT_FALSE(unknown_call.ok);
  EXPECT_EQ(unknown_call.text, platform::unknown_command_text("print_everything"));
}

TEST_F(Dispatcher, RowsThatDoNotFitTheirEntryAreRefused) {
  // Takes one argument after the job, so it fits only a row that lists exactly one key.
  auto one_arg = [](Job&, std::string) { return null_answer(); };
  // Each row breaks a single rule, so a refusal can be put down to it: an empty entry, one
  // parameter against no keys, a job entry in a handler row, a job step in a row that runs no job,
  // and a name that is already registered.
  struct Case {
    CommandRow row;
    const char* why;
  } cases[] = {
      {{"t_none", Runs::Job, Needs::Nothing, {}, {}, Entry{}}, "no entry"},
      {{"t_arity", Runs::Job, Needs::Nothing, {}, {}, job(one_arg)}, "argument count"},
      {{"t_kind", Runs::Handler, Needs::Nothing, {"a"}, {}, job(one_arg)}, "kind"},
      {{"t_jobstep", Runs::Handler, Needs::Nothing, {}, {kJobWakeSync}, handler([](HandlerCall) {
        })},
       "job step without a job"},
      {{"app_info", Runs::Main, Needs::Nothing, {}, {}, on_main(app_info)}, "name taken"},
  };
  // An empty result from add means the row was refused. The reason is printed only when a bad row
  // gets in.
  for (auto& c : cases) EXPECT_FALSE(app_.commands().add(c.row).has_value()) << c.why;
}

// ---- names

TEST_F(Dispatcher, NamesMatchByteForByte) {
  // The exact names have to answer first; otherwise the refusals below could come from a missing
  // command and not from the spelling.
  ASSERT_TRUE(call("session").ok);
  ASSERT_TRUE(call("app_info").ok);
  // Covers changed case, a space or newline at either end, a name cut short by one character, a
  // hyphen for the underscore, and the empty name. None of them is trimmed or folded into a match.
  for (std::string_view name : {"Session", "SESSION", "session ", " session", "sessio", "session\n",
                                "app_info ", "App_info", "app_inf", "app-info", ""}) {
    auto answer = call(name);
    EXPECT_FALSE(answer.ok) << '"' << name << '"';
    EXPECT_EQ(answer.text, platform::unknown_command_text(name));
  }
}

// ---- app_info and the print window's commands

TEST_F(Dispatcher, AppInfoIsTheSameSignedInOrOut) {
  auto out = call("app_info");
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.text, kAppInfo);
  // Signed in with no business chosen; the plain sign_in() further down also picks the business
  // "biz-1".
  sign_in(std::nullopt);
  EXPECT_EQ(call("app_info").text, kAppInfo);
  sign_in();
  // The command takes no arguments, and a key it does not know is ignored instead of refused.
  EXPECT_EQ(call("app_info", R"({"unused":1})").text, kAppInfo);
}

TEST_F(Dispatcher, MainThreadCommandsAnswerBeforeTheDispatcherReturns) {
  for (const char* name : {"app_info", "get_print_job", "print_webview"}) {
    // A wait of zero only looks at the future, so it is ready only if the reply was given inside
    // the call itself. Just the timing counts here: print_webview fails, as no print window is
    // open, and still has to answer at once.
    auto pending = shell_.invoke_async("main", name, "{}");
    EXPECT_EQ(pending.wait_for(0s), std::future_status::ready) << name;
  }
}

TEST_F(Dispatcher, GetPrintJobAnswersNullThenACopyOfTheLatestJob) {
  // With no job stored yet the answer is the JSON null and not a failure.
  EXPECT_EQ(call("get_print_job").text, "null");
  // The quotes in the HTML make sure the text is escaped on the way out, and the empty last member
  // has to come out as "saved":null.
  replace_print_job(app_.state(), PrintJob{7, "Receipt P-0001", "<p>\"x\"</p>", false, true, {}});
  auto answer = call("get_print_job");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text,
            R"({"id":7,"title":"Receipt P-0001","html":"<p>\"x\"</p>","preparing":false,)"
            R"("trigger_print":true,"saved":null})");
}

TEST_F(Dispatcher, PrintWebviewOpensTheDialogOfAnOpenWindow) {
  // The rows share one shell and run in order. The third opens the print window, the fourth and
  // fifth find it still open, and the last closes it again to show that printing "main" does not
  // depend on it. A label that is missing or null means "print".
  struct Case {
    const char* args;
    bool open_print;
    const char* fail_dialog;
    bool ok;
    std::string text;
  } cases[] = {
      {"{}", false, nullptr, false, "Window 'print' isn't open."},
      {R"({"label":null})", false, nullptr, false, "Window 'print' isn't open."},
      {R"({"label":"display"})", true, nullptr, false, "Window 'display' isn't open."},
      {"{}", true, "no printers", false, "Couldn't open the system print dialog: no printers"},
      {"{}", true, nullptr, true, "null"},
      {R"({"label":"main"})", false, nullptr, true, "null"},
  };
  for (const auto& c : cases) {
    if (c.open_print && !shell_.has_window("print")) {
      // create_window returns an error on failure and nothing on success, hence the check for
      // false.
      ASSERT_FALSE(shell_.create_window(
          platform::WindowSpec{"print", "/print", "Print", 920, 920, 420, 480}));
    }
    if (!c.open_print) shell_.user_closes("print");
    // Set for each row, so the failure asked for by the fourth row is gone again before the fifth
    // expects success.
    shell_.fail_print_dialog(c.fail_dialog ? std::optional<std::string>(c.fail_dialog)
                                           : std::nullopt);
    auto answer = call("print_webview", c.args);
    EXPECT_EQ(answer.ok, c.ok) << c.args;
    EXPECT_EQ(answer.text, c.text) << c.args;
  }
  // A label of the wrong type is refused while the arguments are read, so the error names the key
  // and not a window.
  auto label = call("print_webview", R"({"label":5})");
  EXPECT_FALSE(label.ok);
  EXPECT_NE(label.text.find("`label`"), std::string::npos) << label.text;
}

// The event `session` goes to every window with the state of the moment.
TEST_F(Dispatcher, EmitSessionSendsTheStatusToEveryWindow) {
  // Sent once signed out and once signed in, with nothing else in between. The count of exactly
  // two below therefore also shows that signing in through the fixture sends no event of its own.
  emit_session(app_);
  sign_in();
  emit_session(app_);
  auto events = shell_.events_named("session");
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) EXPECT_EQ(e.target, "*");
  // rfind with position 0 can match only at the start, so a result of 0 means the payload begins
  // with this text. It also fixes "signed_in" as the first key.
  EXPECT_EQ(events[0].payload_json.rfind(R"({"signed_in":false,)", 0), 0u)
      << events[0].payload_json;
  auto signed_in = nlohmann::json::parse(events[1].payload_json);
  EXPECT_EQ(signed_in["signed_in"], true);
  EXPECT_EQ(signed_in["user"]["id"], "user-1");
  EXPECT_EQ(signed_in["business"]["id"], "biz-1");
  // Counts the top-level keys of the signed-in status, so a key added or dropped there fails here
  // until the number is changed.
  EXPECT_EQ(signed_in.size(), 11u);
}

// ---- arguments

class Arguments : public Dispatcher {
 protected:
  // The keys are listed in the order of the job's parameters, and that order alone ties a key to a
  // parameter; the order in the JSON text plays no part. The std::optional parameter is what lets
  // serverUrl be missing or null. The session event is there so that a test can see whether the
  // steps ran.
  Arguments() {
    add({"t_sign_in",
         Runs::Job,
         Needs::Nothing,
         {"email", "password", "serverUrl"},
         {kEmitSession},
         job([this](Job&, std::string email, std::string password,
                    std::optional<std::string> server) {
           ++runs_;
           return json_answer("\"" + email + "/" + password + "/" + server.value_or("-") + "\"");
         })});
  }
  // Raised on a runtime thread and read by the test, hence atomic.
  std::atomic<int> runs_{0};
};

TEST_F(Arguments, AreDecodedByKeyWithOptionalsLeftOut) {
  // The keys come in another order than the row's, serverUrl is null and "x" belongs to no
  // parameter. The job still gets "e", "p" and no server, which it writes as "-".
  auto answer = call("t_sign_in", R"({"serverUrl":null,"password":"p","email":"e","x":[1]})");
  EXPECT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "\"e/p/-\"");
  EXPECT_EQ(call("t_sign_in", R"({"email":"e","password":"p","serverUrl":"s"})").text, "\"e/p/s\"");
}

TEST_F(Arguments, AnErrorNamesTheKeyAndTheCommandAndDoesNoWork) {
  // A required key fails when it is missing, null or of another type, while an optional one fails
  // only on a wrong type. In the last row email is missing and password is a number, and the error
  // is about email.
  struct Case {
    const char* args;
    const char* key;
  } cases[] = {
      {R"({"email":"e"})", "`password`"},
      {R"({"email":"e","password":null})", "`password`"},
      {R"({"email":"e","password":7})", "`password`"},
      {R"({"email":"e","password":"p","serverUrl":false})", "`serverUrl`"},
      {R"({"password":1})", "`email`"},  // the first key in the table's order
  };
  for (const auto& c : cases) {
    auto answer = call("t_sign_in", c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    EXPECT_NE(answer.text.find(c.key), std::string::npos) << answer.text;
    EXPECT_NE(answer.text.find("`t_sign_in`"), std::string::npos) << answer.text;
  }
  // Decoding finishes before the job starts, so none of the refused calls reached the counter or
  // the session event.
  EXPECT_EQ(runs_, 0);
  EXPECT_TRUE(shell_.events().empty());
}

TEST_F(Arguments, TheReasonComesFromTheReader) {
  // Pins the full wording. The type of the bad value is named but never the value itself, which
  // matters most for a password.
  struct Case {
    const char* args;
    const char* text;
  } cases[] = {
      {R"({"email":"e"})",
       "invalid argument `password` of command `t_sign_in`: missing required key"},
      // A password sent as a number is not shown back.
      {R"({"email":"e","password":73921})",
       "invalid argument `password` of command `t_sign_in`: invalid type: integer, expected a "
       "string"},
      {R"({"email":"e","password":"p","serverUrl":["x"]})",
       "invalid argument `serverUrl` of command `t_sign_in`: invalid type: array, expected a "
       "string"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("t_sign_in", c.args).text, c.text);
}

// Arguments whose text does not read: the error names the argument whose
// value holds the fault, or none (a fault between the members, in a key, or
// in a key the command does not take), with the reader's line and column.
TEST_F(Arguments, AnUnreadableTextNamesTheArgumentThatHoldsTheFault) {
  // Columns count from 1 and mark the last character read. In the first row the opening brace is
  // column 1, the key "limit" ends at 21, and 1e309, too large for a double, fills 23 to 27: hence
  // column 27. In the row without a comma the reader takes in the whole next key, columns 14 to
  // 23, before it reports.
  struct Case {
    const char* command;
    const char* args;
    const char* text;
  } cases[] = {
      {"recent_sales", R"({"since":null,"limit":1e309})",
       "invalid argument `limit` of command `recent_sales`: number out of range at line 1 "
       "column 27"},
      {"t_sign_in", R"({"email":"e","password":"p","serverUrl":[-1e400]})",
       "invalid argument `serverUrl` of command `t_sign_in`: number out of range at line 1 "
       "column 47"},
      {"t_sign_in", R"({"email":"e","password":"\ud800"})",
       "invalid argument `password` of command `t_sign_in`: invalid unicode code point at line "
       "1 column 32"},
      {"t_sign_in", "{\"email\":\"e\",\n \"password\":",
       "invalid argument `password` of command `t_sign_in`: EOF while parsing a value at line 2 "
       "column 12"},
      {"t_sign_in", R"({"email":"e" "password":"p"})",
       "invalid arguments of command `t_sign_in`: expected `,` or `}` at line 1 column 23"},
      {"t_sign_in", R"({"x":1e309,"email":"e"})",
       "invalid arguments of command `t_sign_in`: number out of range at line 1 column 10"},
      {"t_sign_in", R"([])",
       "invalid arguments of command `t_sign_in`: the arguments are not a JSON object"},
      {"t_sign_in", R"(not json)",
       "invalid arguments of command `t_sign_in`: expected value at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args).text, c.text) << c.args;
  EXPECT_EQ(runs_, 0);
  EXPECT_TRUE(shell_.events().empty());
}

// A record argument: the reader's reason names the record.
TEST_F(Arguments, ARecordArgumentOfTheWrongTypeNamesItsStruct) {
  // The job writes back the record it was given, so the answer shows which field each value landed
  // in.
  add({"t_record", Runs::Job, Needs::Nothing, {"summary"}, {}, job([](Job&, User user) {
         return json_answer(json::write(user));
       })});
  auto wrong = call("t_record", R"({"summary":"text"})");
  EXPECT_FALSE(wrong.ok);
  EXPECT_NE(wrong.text.find("`summary` of command `t_record`"), std::string::npos) << wrong.text;
  EXPECT_NE(wrong.text.find("struct User"), std::string::npos) << wrong.text;
  // A record may also come as an array, its values taken in the order of the fields: id, email,
  // phone number, display name. The nulls fill the two optional ones.
  auto positional = call("t_record", R"({"summary":["u-1",null,"+256",null]})");
  EXPECT_TRUE(positional.ok) << positional.text;
  EXPECT_EQ(positional.text,
            R"({"id":"u-1","email":null,"phone_number":"+256","display_name":null})");
}

// ---- guards

class Guards : public Dispatcher {
 protected:
  // The first two rows share one piece of work and differ only in what they need, so a difference
  // in their answers comes from the guard. The third mixes a step tied to the job with one tied to
  // the handler, to tell them apart when no job runs.
  Guards() {
    auto work = [this](Job& job) {
      ++runs_;
      // A row that needs only a session can run with no business chosen, so the business has to be
      // tested before its id is read.
      std::string business = job.session().business ? job.session().business->id : "none";
      return json_answer("\"" + business + "\"");
    };
    add({"t_business", Runs::Job, Needs::Business, {}, {kWakeSync}, job(work)});
    add({"t_session", Runs::Job, Needs::Session, {}, {kWakeSync}, job(work)});
    add({"t_cache",
         Runs::Job,
         Needs::LocalCache,
         {"path"},
         {kJobWakeBackup, kEmitSession},
         job([this](Job& job, std::string) {
           ++runs_;
           // Read without a test, because a local cache row does not start its job until there is
           // a business.
           return json_answer("\"" + job.business().id + "\"");
         })});
  }
  std::atomic<int> runs_{0};
};

TEST_F(Guards, SignedOutComesBeforeNoBusiness) {
  // Signed out also means no business, so the first row shows which of the two reasons wins. Each
  // row sets its own state and does not lean on the one before.
  struct Case {
    int state;  // 0 signed out, 1 no business, 2 with business
    const char* command;
    bool ok;
    const char* text;
  } cases[] = {
      {0, "t_business", false, "You're signed out."},
      {0, "t_session", false, "You're signed out."},
      {1, "t_business", false, "Pick a business first."},
      {1, "t_session", true, "\"none\""},
      {2, "t_business", true, "\"biz-1\""},
      {2, "t_session", true, "\"biz-1\""},
  };
  Wakes wakes(app_.state());
  int expected_runs = 0;
  for (const auto& c : cases) {
    if (c.state == 0) set_session(app_.state(), std::nullopt);
    if (c.state == 1) sign_in(std::nullopt);
    if (c.state == 2) sign_in();
    auto answer = call(c.command);
    EXPECT_EQ(answer.ok, c.ok) << c.command << " in state " << c.state;
    EXPECT_EQ(answer.text, c.text) << c.command << " in state " << c.state;
    // The drain below empties the channel for every row, so a wake left over from one case cannot
    // hide in the count of the next.
    if (c.ok) ++expected_runs;
    // A guard's failure wakes nothing.
    EXPECT_EQ(wakes.sync->drain(), c.ok ? 1u : 0u) << c.command << " in state " << c.state;
  }
  EXPECT_EQ(runs_, expected_runs);
}

// For these commands a missing session or business is no error: the answer is a successful null
// and the job is skipped.
TEST_F(Guards, LocalCacheCommandsAnswerNullWithoutSessionOrBusiness) {
  Wakes wakes(app_.state());
  for (int state : {0, 1}) {
    if (state == 0) set_session(app_.state(), std::nullopt);
    if (state == 1) sign_in(std::nullopt);
    // Clears the events of the previous state, so the count of one below belongs to this call
    // alone.
    shell_.clear_log();
    auto answer = call("t_cache", R"({"path":"/products"})");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, "null");
    EXPECT_EQ(wakes.backup->drain(), 0u);                  // the job's steps do not follow
    EXPECT_EQ(shell_.events_named("session").size(), 1u);  // the handler's do
  }
  EXPECT_EQ(runs_, 0);
  // Arguments are still checked first.
  EXPECT_FALSE(call("t_cache", "{}").ok);

  sign_in();
  EXPECT_EQ(call("t_cache", R"({"path":"/products"})").text, "\"biz-1\"");
  // Exactly one wake, from the call that ran. The call refused for its missing path came after the
  // last drain, so this count covers it as well.
  EXPECT_EQ(wakes.backup->drain(), 1u);
  EXPECT_EQ(runs_, 1);
}

// ---- what follows

// Records, at each event, the wakes already sent.
class StepShell : public HeadlessShell {
 public:
  // Draining at each event makes an entry hold only the wakes sent since the event before it. The
  // drain comes before the event is passed on, so the entry tells what had already happened by
  // then. The lock is needed because an event can be sent from a thread other than the test's.
  platform::ShellError emit(std::string_view event, std::string_view payload) override {
    if (wakes) {
      std::lock_guard lock(mutex);
      seen.push_back(std::string(event) + " after sync " + std::to_string(wakes->sync->drain()) +
                     ", backup " + std::to_string(wakes->backup->drain()));
    }
    return HeadlessShell::emit(event, payload);
  }
  // Not owned, and null until the fixture sets it; events sent before that are passed on without
  // being recorded.
  Wakes* wakes = nullptr;
  std::mutex mutex;
  // The tests read this as soon as invoke returns, so they rely on the steps being done before the
  // reply is given.
  std::vector<std::string> seen;
};

class Steps : public ::testing::Test {
 protected:
  // Builds the app around the recording shell. The order of the members matters: the shell and the
  // doubles have to exist before the app that is given them, and the wakes come last because they
  // need the app's state. The pointer in the shell is set in the body, when all of them are ready.
  Steps()
      : app_(shell_, "/tmp/qzt-app-tests", doubles_.keyring, doubles_.launcher,
             doubles_.print_queues) {
    register_commands(app_);
    shell_.set_invoke_handler(
        [this](const platform::Call& c, platform::Reply& r) { return invoke_handler(app_, c, r); });
    shell_.wakes = &wakes_;
  }
  // A refused row fails the test here, with a message about the row, and not later as an unknown
  // command.
  void add(CommandRow row) { ASSERT_TRUE(app_.commands().add(std::move(row)).has_value()); }

  StepShell shell_;
  testing::AppDoubles doubles_;
  App app_;
  Wakes wakes_{app_.state()};
};

TEST_F(Steps, FollowASuccessInTheTablesOrderAndNeverAFailure) {
  // One body for success and failure, chosen by the argument, so the same row can be tried both
  // ways.
  auto outcome = [](Job&, bool ok) { return ok ? null_answer() : failure("Nope."); };
  add({"t_change",
       Runs::Job,
       Needs::Nothing,
       {"ok"},
       {kWakeSync, kWakeBackup, kEmitSession},
       job(outcome)});
  add({"t_job_side",
       Runs::Job,
       Needs::Nothing,
       {"ok"},
       {kJobWakeBackup, kJobWakeSync, kEmitSession},
       job(outcome)});
  add({"t_always", Runs::Job, Needs::Nothing, {"ok"}, {kEmitSessionAlways}, job(outcome)});
  // Here the job itself asks for the event while it runs, on top of the row's own step. It does so
  // before it knows its outcome, which shows that a step asked for in this way is dropped as well
  // when the job fails.
  add({"t_also", Runs::Job, Needs::Nothing, {"ok"}, {kWakeSync}, job([](Job& j, bool ok) {
         j.also(Step::EmitSession);
         return ok ? null_answer() : failure("Nope.");
       })});

  for (const char* name : {"t_change", "t_job_side", "t_always", "t_also"}) {
    EXPECT_TRUE(shell_.invoke("main", name, R"({"ok":true})").ok);
  }
  // In the first two entries both wakes went out before the event. The third row wakes nothing,
  // and its zeros show that the earlier wakes were drained. In the last, the row's own sync wake
  // comes before the event the job added.
  EXPECT_EQ(shell_.seen, (std::vector<std::string>{
                             "session after sync 1, backup 1", "session after sync 1, backup 1",
                             "session after sync 0, backup 0", "session after sync 1, backup 0"}));
  shell_.seen.clear();
  for (const char* name : {"t_change", "t_job_side", "t_always", "t_also"}) {
    auto answer = shell_.invoke("main", name, R"({"ok":false})");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "Nope.");
  }
  // Only the event marked for every outcome follows a failure.
  EXPECT_EQ(shell_.seen, (std::vector<std::string>{"session after sync 0, backup 0"}));
  // Wakes are recorded only when an event follows them, so wakes sent by the failed calls after
  // the last event would still be waiting here.
  EXPECT_EQ(wakes_.sync->drain(), 0u);
  EXPECT_EQ(wakes_.backup->drain(), 0u);
}

TEST_F(Steps, AThrowingJobAnswersTheRuntimesTextAndWakesNothing) {
  // The lambda only throws, so its return type would be deduced as void; it has to be spelled out
  // for the job to have an answer.
  add({"t_throw",
       Runs::Job,
       Needs::Nothing,
       {},
       {kJobWakeSync, kWakeBackup, kEmitSession},
       job([](Job&) -> Answer { throw std::runtime_error("boom"); })});
  add({"t_throw_other", Runs::Job, Needs::Nothing, {}, {kWakeSync}, job([](Job&) -> Answer {
         throw 42;
       })});
  auto answer = shell_.invoke("main", "t_throw", "{}");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "internal error: boom");
  // What is thrown is an int and carries no message, so only the start of the text is checked.
  auto other = shell_.invoke("main", "t_throw_other", "{}");
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.text.rfind("internal error: ", 0), 0u);
  EXPECT_EQ(wakes_.sync->drain(), 0u);
  EXPECT_EQ(wakes_.backup->drain(), 0u);
  EXPECT_TRUE(shell_.seen.empty());
  // The runtime goes on.
  EXPECT_TRUE(shell_.invoke("main", "app_info", "{}").ok);
}

TEST_F(Steps, AHandlerCanCheckFirstThenHandWorkToAJob) {
  // The row needs a session, but a handler is started without that check and has to make it itself
  // through guard(). This lets it look at the argument first: "12" is refused as too short even
  // while signed out.
  add({"t_pin",
       Runs::HandlerJob,
       Needs::Session,
       {"pin"},
       {kWakeBackup},
       handler([](HandlerCall call, std::string pin) {
         // finish and run_job use up the call, which is why it is moved each time and why the
         // handler returns at once afterwards.
         if (pin.size() < 4) return std::move(call).finish(failure("Too short."));
         auto session = call.guard();
         if (!session) return std::move(call).finish(failure(session.error()));
         // The first function is the job and holds its own copy of the pin, since the handler may
         // be gone when it runs. The second gets the call back together with the job's answer and
         // finishes it.
         std::move(call).run_job(
             [pin] { return json_answer(std::to_string(pin.size())); },
             [](HandlerCall c, Answer a) { std::move(c).finish(std::move(a)); });
       })});
  // Lets the call go without finishing it. The caller still gets an answer, the reply's own text
  // for a dropped call, so a forgetful handler does not leave a window waiting.
  add({"t_forgets", Runs::Handler, Needs::Nothing, {}, {}, handler([](HandlerCall) {})});
  add({"t_job_throws",
       Runs::HandlerJob,
       Needs::Nothing,
       {},
       {kWakeSync},
       handler([](HandlerCall call) {
         // The exception does not skip the second function: it arrives there as a failed answer,
         // and finishing with a failure sends no wake.
         std::move(call).run_job(
             []() -> Answer { throw std::logic_error("bad"); },
             [](HandlerCall c, Answer a) { std::move(c).finish(std::move(a)); });
       })});

  EXPECT_EQ(shell_.invoke("main", "t_pin", R"({"pin":"12"})").text, "Too short.");
  EXPECT_EQ(shell_.invoke("main", "t_pin", R"({"pin":"1234"})").text, "You're signed out.");
  set_session(app_.state(), testing::test_session());
  auto ok = shell_.invoke("main", "t_pin", R"({"pin":"1234"})");
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.text, "4");
  // Three calls were made, but only the one that ended in success wakes the backup.
  EXPECT_EQ(wakes_.backup->drain(), 1u);

  auto forgot = shell_.invoke("main", "t_forgets", "{}");
  EXPECT_FALSE(forgot.ok);
  EXPECT_EQ(forgot.text, platform::Reply::kDroppedText);

  EXPECT_EQ(shell_.invoke("main", "t_job_throws", "{}").text, "internal error: bad");
  EXPECT_EQ(wakes_.sync->drain(), 0u);
}

// ---- the runtime under load

// A gate that slow test jobs wait at.
struct Gate {
  // The flag is set under the lock, so a waiter cannot test it, miss the notice and then fall
  // asleep. Notifying after the lock is released spares the woken threads a second wait. Once
  // open, the gate stays open.
  void open() {
    {
      std::lock_guard lock(mutex);
      is_open = true;
    }
    cv.notify_all();
  }
  // True once the gate is open, at once if it already was, and false when the limit passes first.
  // The condition also sends a spurious wake-up back to waiting.
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return is_open; });
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool is_open = false;
};

class Load : public testing::AppFixture {
 protected:
  // Few workers, so that jobs holding workers would show at once.
  Load() : AppFixture(Runtime::Options{.workers = 2}) {
    // The job holds copies of the shared pointers and not the fixture, and its wait has a limit,
    // so a test that goes wrong ends in a failed answer and not in a hang.
    add({"t_slow", Runs::Job, Needs::Session, {}, {}, job([gate = gate_, started = started_](Job&) {
           ++*started;
           return gate->wait(20s) ? null_answer() : failure("gate never opened");
         })});
    add({"t_quick", Runs::Job, Needs::Session, {}, {}, job([](Job& j) {
           return json_answer("\"" + j.session().user.id + "\"");
         })});
  }
  // Runs before the base fixture is torn down, so a test that stops early at an ASSERT does not
  // leave its jobs sitting at the gate for 20 seconds.
  ~Load() override { gate_->open(); }

  // Shared with the jobs, which may outlive the fixture's own members.
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::shared_ptr<std::atomic<int>> started_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(Load, TwentySlowCommandsDoNotDelayAQuickOne) {
  sign_in();
  std::vector<std::future<HeadlessShell::Answer>> slow;
  // Ten times as many jobs as workers. If a waiting job held a worker, the counter would stop
  // short of 20.
  for (int i = 0; i < 20; ++i) slow.push_back(shell_.invoke_async("main", "t_slow", "{}"));
  // Well below the 20 seconds a job waits at the gate, so the jobs cannot start giving up while
  // the test is still counting them.
  auto deadline = Clock::now() + 5s;
  while (*started_ < 20 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(*started_, 20);  // all twenty are waiting at once, on the pool

  auto start = Clock::now();
  auto quick = call("t_quick");
  auto took = Clock::now() - start;
  EXPECT_TRUE(quick.ok);
  EXPECT_EQ(quick.text, "\"user-1\"");
  // Generous for a job that only reads the session, yet far below the time it would spend queued
  // behind the slow ones.
  EXPECT_LT(took, 500ms);
  EXPECT_EQ(call("app_info").text, kAppInfo);
  // None of the slow calls has answered yet, so the quick one really did overtake them and was not
  // just served after they were done.
  for (auto& f : slow) EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);
  EXPECT_GE(app_.runtime().blocking_threads(), 20u);

  gate_->open();
  for (auto& f : slow) {
    // Waits with a limit before get(), which would block for ever on an answer that never comes.
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(f.get().text, "null");
  }
}

TEST_F(Load, AnswersComeBackInTheOrderTheJobsFinish) {
  sign_in();
  auto first = shell_.invoke_async("main", "t_slow", "{}");
  // Sent second but answered first; the slow call is still open at that point, so answers are not
  // held back to keep the order of the calls.
  auto second = shell_.invoke_async("main", "t_quick", "{}");
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
  gate_->open();
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(first.get().text, "null");
}

// A job keeps its copy of the session when the user signs out meanwhile.
TEST_F(Load, AJobKeepsItsStoreAcrossASignOut) {
  // Touches the store only after the gate, and the test signs out before it opens the gate, so the
  // first use of the store falls after the sign-out.
  add({"t_store",
       Runs::Job,
       Needs::Session,
       {},
       {},
       job([gate = gate_, started = started_](Job& j) -> Answer {
         ++*started;
         gate->wait(20s);
         auto db = j.session().db.lock();
         if (!db->exec("CREATE TABLE IF NOT EXISTS t (v INTEGER)")) return failure("store gone");
         return null_answer();
       })});
  sign_in();
  auto pending = shell_.invoke_async("main", "t_store", "{}");
  // Waits until the job is running and so has its session; signing out earlier could have the
  // guard refuse the call instead.
  auto deadline = Clock::now() + 5s;
  while (*started_ < 1 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  set_session(app_.state(), std::nullopt);
  gate_->open();
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pending.get().text, "null");
}

}  // namespace
}  // namespace qzt
