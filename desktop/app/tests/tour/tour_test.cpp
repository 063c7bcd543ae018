/*
 * Checks the two outside signals that bring the `main` window forward, a global shortcut and a
 * request file polled by a watcher thread, and the commands that go with a screenshot tour. Both
 * signals take the same path through the shell: unminimize, show and focus `main`, then emit one
 * event. The fixture puts an App on a recording shell with a temporary data folder, and the tests
 * compare the shell's log of operations and events. The watcher works on its own thread, so its
 * tests wait for an event or poll before they compare. Separate tests cover the real detached
 * thread, its failure to start, and the program's start-up.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/startup.h"
#include "app/tour/screenshot.h"
#include "log.h"
#include "support/app_doubles.h"
#include "support/headless_shell.h"
#include "support/memory_keyring.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::HeadlessShell;
using platform::ShellError;
using Event = HeadlessShell::Event;

// Tests that expect nothing more to happen sleep for five of these, 50 ms, which leaves room for
// several polls.
constexpr auto kPeriod = 10ms;
// The payload of a tour whose request gave no usable settings: both keys are there, as null.
constexpr char kNulls[] = R"({"copy_dir":null,"delay_ms":null})";
// The order matters, because the tests compare the whole log with this list plus the event that
// follows it.
const std::vector<std::string> kForward = {"unminimize main", "show main", "focus main"};

// The headless shell, with window requests and events that can be made to
// fail. A failing operation is still carried out and logged, then answers
// an error, so a test sees whether it was asked.
class FlakyShell : public HeadlessShell {
 public:
  // Replaces the whole set, so the operations named in an earlier call work again. It takes the
  // lock because the watcher thread may be reading the set.
  void fail(std::set<std::string> operations) {
    std::lock_guard lock(mutex_);
    failing_ = std::move(operations);
  }
  ShellError unminimize(std::string_view label) override {
    return outcome("unminimize", HeadlessShell::unminimize(label));
  }
  ShellError show(std::string_view label) override {
    return outcome("show", HeadlessShell::show(label));
  }
  ShellError focus(std::string_view label) override {
    return outcome("focus", HeadlessShell::focus(label));
  }
  ShellError emit(std::string_view event, std::string_view payload) override {
    return outcome("emit", HeadlessShell::emit(event, payload));
  }

 private:
  // The overrides pass the base class's answer as an argument, so the real operation is over
  // before the lock is taken here. That answer goes through unchanged unless the operation is in
  // the set.
  ShellError outcome(const std::string& operation, ShellError done) {
    std::lock_guard lock(mutex_);
    if (failing_.contains(operation)) return "refused by the test";
    return done;
  }
  // Guards only `failing_`, which the test sets and the watcher thread reads.
  std::mutex mutex_;
  std::set<std::string> failing_;
};

// The stream is closed on return, so the bytes are in the file before a caller renames it.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A file that cannot be opened reads as empty text instead of failing. tour_threads() relies on
// this when a thread ends between being listed and being read.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls until `done` holds or the time runs out.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 5s) {
  // A steady clock, so a change of the system time neither shortens nor stretches the wait.
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the time, so one that already holds succeeds without a sleep,
  // and it gets one more look after the last sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The application on the flaky shell with its own data folder; `main` is
// open and the shortcut registered, with on_global_shortcut as the handler.
class Tour : public ::testing::Test {
 protected:
  Tour()
      : dir_(tmp_.path()),
        app_(shell_, dir_, doubles_.keyring, doubles_.launcher, doubles_.print_queues) {
    register_commands(app_);
    shell_.set_invoke_handler([this](const platform::Call& call, platform::Reply& reply) {
      return invoke_handler(app_, call, reply);
    });
    // This is the handler that press() and release() reach. The accelerator is passed on as it
    // came.
    shell_.set_shortcut_handler([this](const std::string& accelerator, platform::ShortcutState s) {
      on_global_shortcut(app_, accelerator, s);
    });
    shell_.run(nullptr);
    // The call answers an error or nothing, so having no value means that the shortcut was
    // registered.
    EXPECT_FALSE(shell_.register_shortcut(kQuickCaptureShortcut).has_value());
    // Drops what the set-up itself recorded, as the tests compare the log from its start.
    shell_.clear_log();
  }
  ~Tour() override {
    watcher_ = {};  // stopped and joined before the app goes
  }

  // Runs the watcher's loop on a thread the fixture owns, not through spawn_tour_watcher(), which
  // detaches its thread. The jthread supplies the stop token, so the destructor can end the loop
  // and wait for it.
  void start_watcher(std::chrono::milliseconds period = kPeriod) {
    watcher_ = std::jthread(
        [this, period](std::stop_token stop) { tour_watcher(app_, period, std::move(stop)); });
  }

  fs::path request_path() const { return dir_ / kTourRequestFile; }
  fs::path summary_path() const { return dir_ / kTourSummaryFile; }

  // Puts a request file in place at once, as a tool that renames it in.
  void drop_request(const std::string& bytes) {
    // Written under a name the watcher does not look for. Written straight to its place, the file
    // could be taken while still empty or half full. The rename also replaces a request that has
    // not been taken yet.
    write_file(dir_ / "incoming.tmp", bytes);
    fs::rename(dir_ / "incoming.tmp", request_path());
  }

  // Looks at the entry itself and does not follow links, so a link to nothing would still count as
  // present.
  bool request_gone() const { return !fs::exists(fs::symlink_status(request_path())); }

  // `app_` is built from the shell, the folder and the doubles, so these must stay declared above
  // it. Members are destroyed in the reverse order, which lets them outlive it.
  test::TempDir tmp_;
  fs::path dir_;
  FlakyShell shell_;
  testing::AppDoubles doubles_;
  App app_;
  std::jthread watcher_;  // last: stopped first
};

// ---- the shortcut

TEST_F(Tour, APressBringsAMinimizedMainForwardAndSendsOneEvent) {
  // A second window, to show that only `main` gets the focus.
  ASSERT_FALSE(shell_.create_window({"print", "print.html", "Print", 400, 600, 0, 0}));
  shell_.user_minimizes("main");
  shell_.clear_log();

  ASSERT_TRUE(shell_.press(kQuickCaptureShortcut));
  std::vector<std::string> expected = kForward;
  expected.push_back("emit qzt:global-orlenza");
  EXPECT_EQ(shell_.operations(), expected);
  // The event goes to the target `*`, and its payload is the JSON text null, not an empty string.
  EXPECT_EQ(shell_.events(), (std::vector<Event>{{"*", "qzt:global-orlenza", "null"}}));
  auto main = shell_.window("main");
  ASSERT_TRUE(main);
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  EXPECT_FALSE(shell_.window("print")->focused);

  // Letting go of the keys does nothing.
  shell_.clear_log();
  ASSERT_TRUE(shell_.release(kQuickCaptureShortcut));
  EXPECT_TRUE(shell_.operations().empty());
  EXPECT_TRUE(shell_.events().empty());
}

TEST_F(Tour, TheShortcutDoesNotLookAtWhichShortcutItWas) {
  // Calls the handler directly, so it can be given a shortcut that was never registered with the
  // shell.
  on_global_shortcut(app_, "Alt+F1", platform::ShortcutState::Pressed);
  EXPECT_EQ(shell_.events_named(kGlobalShortcutEvent).size(), 1u);
  on_global_shortcut(app_, "Alt+F1", platform::ShortcutState::Released);
  // Still the one event of the press: the release added none.
  EXPECT_EQ(shell_.events().size(), 1u);
}

TEST_F(Tour, APressWithoutMainDoesNothing) {
  shell_.user_closes("main");
  // The press is still accepted with the window closed. The empty log below shows that the handler
  // did not even try a window request.
  ASSERT_TRUE(shell_.press(kQuickCaptureShortcut));
  EXPECT_TRUE(shell_.operations().empty());
  EXPECT_TRUE(shell_.events().empty());
}

// Each request is sent whatever the one before answered, and the event goes
// out after a refused request (or is tried when it is refused itself).
TEST_F(Tour, ARefusedRequestDoesNotStopTheOthers) {
  // Each operation is refused alone, then all four together.
  const std::vector<std::set<std::string>> cases = {
      {"unminimize"}, {"show"}, {"focus"}, {"emit"}, {"unminimize", "show", "focus", "emit"}};
  std::vector<std::string> expected = kForward;
  expected.push_back("emit qzt:global-orlenza");
  for (const auto& failing : cases) {
    // A set is sorted, so the last case is traced as "emit and 3 more".
    SCOPED_TRACE(*failing.begin() + " and " + std::to_string(failing.size() - 1) + " more");
    shell_.fail(failing);
    shell_.clear_log();
    shell_.press(kQuickCaptureShortcut);
    // The same log is expected in each case, since a refused operation is recorded like one that
    // worked.
    EXPECT_EQ(shell_.operations(), expected);
  }
}

// ---- the request file

struct RequestCase {
  const char* name;
  std::string file;
  std::string payload;
};

TEST_F(Tour, EachRequestFileStartsTheTourOnceAndIsDeleted) {
  const RequestCase cases[] = {
      {"empty object", "{}", kNulls},
      {"not JSON", "take the tour", kNulls},
      {"empty file", "", kNulls},
      {"array form", R"(["/home/kim/shots", 1500])",
       R"({"copy_dir":"/home/kim/shots","delay_ms":1500})"},
      {"short array", R"(["/d"])", R"({"copy_dir":"/d","delay_ms":null})"},
      {"array of three", R"(["/d", 1, 2])", kNulls},
      {"extra key", R"({"route":"/till","copy_dir":"/d","delay_ms":0,"x":{"y":[1]}})",
       R"({"copy_dir":"/d","delay_ms":0})"},
      {"nulls given", R"({"copy_dir":null,"delay_ms":null})", kNulls},
      {"key twice", R"({"copy_dir":"/a","copy_dir":"/b"})", kNulls},
      {"negative delay", R"({"delay_ms":-1})", kNulls},
      {"fractional delay", R"({"delay_ms":2.5})", kNulls},
      {"delay as text", R"({"delay_ms":"1500"})", kNulls},
      {"largest delay", R"({"delay_ms":18446744073709551615})",
       R"({"copy_dir":null,"delay_ms":18446744073709551615})"},
      {"delay past 64 bits", R"({"delay_ms":18446744073709551616})", kNulls},
      {"folder as number", R"({"copy_dir":7})", kNulls},
      {"a string", R"("/d")", kNulls},
      {"white space after", "{\"copy_dir\":\"/d\"}\r\n\t ", R"({"copy_dir":"/d","delay_ms":null})"},
      {"text after", R"({"copy_dir":"/d"} {})", kNulls},
      {"not UTF-8", "{\"copy_dir\":\"/d\xff\"}", kNulls},
      {"escapes kept", R"({"copy_dir":"C:\\shots \"new\"\u00e9"})",
       "{\"copy_dir\":\"C:\\\\shots \\\"new\\\"\xc3\xa9\",\"delay_ms\":null}"},
  };
  // One watcher serves all the cases, so it also has to go on polling after each file it could not
  // decode.
  start_watcher();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the file is dropped. Cleared afterwards, the log could lose this case's
    // event, and the wait below would run out.
    shell_.clear_log();
    drop_request(c.file);
    ASSERT_TRUE(shell_.wait_for_events(1, 5s));
    // Checked without waiting, so the file has to be deleted before the event is sent.
    EXPECT_TRUE(request_gone());
    EXPECT_EQ(shell_.events(), (std::vector<Event>{{"*", kScreenshotTourEvent, c.payload}}));
    std::vector<std::string> expected = kForward;
    expected.push_back("emit qzt:screenshot-tour");
    EXPECT_EQ(shell_.operations(), expected);
  }
  // Nothing more comes of the files already taken.
  std::this_thread::sleep_for(5 * kPeriod);
  // The one event is that of the last case, as the log is cleared at the start of each.
  EXPECT_EQ(shell_.events().size(), 1u);
}

TEST_F(Tour, AFileThatCannotBeReadStillStartsTheTour) {
  fs::create_directory(request_path());  // opens, but cannot be read
  start_watcher();
  ASSERT_TRUE(shell_.wait_for_events(1, 5s));
  EXPECT_EQ(shell_.events(), (std::vector<Event>{{"*", kScreenshotTourEvent, kNulls}}));
}

// A pipe in the file's place does not hold the watcher up: it counts as a
// file that cannot be read.
TEST_F(Tour, APipeInTheFilesPlaceIsNotWaitedOn) {
  // No one opens the pipe for writing, so a plain blocking open for reading would wait without
  // end.
  ASSERT_EQ(::mkfifo(request_path().c_str(), 0600), 0);
  start_watcher();
  // The result is kept and asserted only after the pipe has been released. Failing here at once
  // would lead to the fixture's destructor, which joins the watcher and would hang with it.
  const bool started = shell_.wait_for_events(1, 2s);
  if (!started) {
    // Lets a watcher that is stuck opening the pipe go on.
    int fd = ::open(request_path().c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  ASSERT_TRUE(started);
  EXPECT_EQ(shell_.events(), (std::vector<Event>{{"*", kScreenshotTourEvent, kNulls}}));
  EXPECT_TRUE(eventually([&] { return request_gone(); }));
}

TEST_F(Tour, AFileWrittenTwiceWithinOnePeriodStartsOneTourWithTheLastContent) {
  // Both files are in place before the watcher starts, so the second replaces the first whatever
  // the timing.
  drop_request(R"({"copy_dir":"/first"})");
  drop_request(R"({"copy_dir":"/second","delay_ms":40})");
  start_watcher(50ms);
  ASSERT_TRUE(shell_.wait_for_events(1, 5s));
  // Four periods of 50 ms, enough for a second tour to show if there were one.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(
      shell_.events(),
      (std::vector<Event>{{"*", kScreenshotTourEvent, R"({"copy_dir":"/second","delay_ms":40})"}}));
  EXPECT_TRUE(request_gone());
}

TEST_F(Tour, WithoutMainTheRequestIsDeletedAndDropped) {
  shell_.user_closes("main");
  start_watcher();
  drop_request(R"({"copy_dir":"/d"})");
  // There is no event to wait for here, so the deletion is the sign that the watcher has taken the
  // file.
  ASSERT_TRUE(eventually([&] { return request_gone(); }));
  std::this_thread::sleep_for(5 * kPeriod);
  EXPECT_TRUE(shell_.events().empty());
  EXPECT_TRUE(shell_.operations().empty());
}

TEST_F(Tour, RefusedWindowRequestsStillLetTheTourStart) {
  shell_.fail({"unminimize", "show", "focus"});
  start_watcher();
  drop_request("{}");
  ASSERT_TRUE(shell_.wait_for_events(1, 5s));
  std::vector<std::string> expected = kForward;
  expected.push_back("emit qzt:screenshot-tour");
  EXPECT_EQ(shell_.operations(), expected);
}

// The threads of this process named "qzt-tour".
int tour_threads() {
  int count = 0;
  // Linux lists each thread of the process as a folder here, and its `comm` file holds the
  // thread's name followed by a newline.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    if (read_file(task.path() / "comm") == std::string(kTourThreadName) + "\n") ++count;
  }
  return count;
}

// Waits up to 10 s for the number of "qzt-tour" threads to reach `count`: a
// thread that has let go of its application still takes a moment to exit.
bool tour_threads_become(int count) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (tour_threads() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The real thread: named, detached, and gone with its application.
TEST(TourWatcherThread, RunsDetachedUnderItsShortNameUntilTheAppGoes) {
  test::TempDir tmp;
  const fs::path dir = tmp.path();
  HeadlessShell shell;
  testing::AppDoubles doubles;
  // Held in an optional so the test can destroy the application at a chosen moment, while the
  // shell and the doubles above it live on.
  std::optional<App> app(std::in_place, shell, dir, doubles.keyring, doubles.launcher,
                         doubles.print_queues);
  shell.run(nullptr);
  // Other tests in this process may have left a watcher running, so the counts are compared with
  // this number and not with zero.
  const int before = tour_threads();
  spawn_tour_watcher(*app, kPeriod);
  EXPECT_TRUE(tour_threads_become(before + 1));

  write_file(dir / "incoming.tmp", R"(["/d",3])");
  fs::rename(dir / "incoming.tmp", dir / kTourRequestFile);
  ASSERT_TRUE(shell.wait_for_events(1, 5s));
  EXPECT_EQ(shell.events(),
            (std::vector<Event>{{"*", kScreenshotTourEvent, R"({"copy_dir":"/d","delay_ms":3})"}}));

  // Destroying the application stops the watcher at once, mid-period.
  spawn_tour_watcher(*app, 1h);
  const auto start = std::chrono::steady_clock::now();
  app.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(tour_threads_become(before)) << tour_threads() << " left";
}

// The program's start-up: setup starts the watcher at the real period and
// the shell's shortcut handler is on_global_shortcut. run() keeps its
// application for the life of the process, as the program does.
TEST(TourStartUp, SetupStartsTheWatcherAndRunRoutesTheShortcut) {
  test::TempDir tmp;
  const fs::path dir = tmp.path();
  const int before = tour_threads();
  // Points to the shell that run() takes over. It stays valid after run() returns, because the
  // application is kept until the process ends.
  HeadlessShell* shell = nullptr;
  RunOptions options;
  options.keyring = std::make_shared<platform::MemoryKeyring>();
  int status = run(
      [&](platform::Config config) -> std::expected<std::unique_ptr<platform::Shell>, std::string> {
        auto made = std::make_unique<HeadlessShell>(std::move(config));
        // The folder is set before the shell is handed over, so the start-up already uses the
        // test's own folder.
        made->set_app_data_dir(dir);
        shell = made.get();
        return made;
      },
      std::move(options));
  ASSERT_EQ(status, 0);
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(tour_threads(), before + 1);

  shell->user_minimizes("main");
  shell->clear_log();
  ASSERT_TRUE(shell->press(kQuickCaptureShortcut));
  ASSERT_TRUE(shell->release(kQuickCaptureShortcut));
  std::vector<std::string> expected = kForward;
  expected.push_back("emit qzt:global-orlenza");
  EXPECT_EQ(shell->operations(), expected);

  shell->clear_log();
  const auto dropped = std::chrono::steady_clock::now();
  write_file(dir / "incoming.tmp", "{}");
  fs::rename(dir / "incoming.tmp", dir / kTourRequestFile);
  ASSERT_TRUE(shell->wait_for_events(1, 5s));
  // A file dropped just after a poll waits almost a full period, and the extra second covers a
  // slow machine.
  EXPECT_LE(std::chrono::steady_clock::now() - dropped, kTourWatchPeriod + 1s);
  EXPECT_EQ(shell->events(), (std::vector<Event>{{"*", kScreenshotTourEvent, kNulls}}));
}

// Leaves too little address space for another thread's stack, then starts
// the watcher.
void spawn_without_room(App& app) {
  // A death test matches only what the child process writes to stderr, so the log has to go there.
  // The logger is also called once before the memory limit is set, not for the first time under
  // it.
  add_log_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
  (void)logger();
  // The first number in this file is the size of the process's address space, in pages.
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  // Leaves 1 MiB beyond what is in use, less than the usual default stack of a thread. With 10000
  // pages of 4096 bytes, the limit would be 40960000 + 1048576 = 42008576 bytes.
  const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (1 << 20);
  // Lowers the hard limit together with the soft one. This must run only in the child process of
  // the death test, or the tests after it would be short of memory as well.
  rlimit rl{limit, limit};
  ::setrlimit(RLIMIT_AS, &rl);
  spawn_tour_watcher(app);
}

// A thread that cannot be started ends the process with the fixed message.
TEST(TourWatcherThreadDeathTest, AThreadThatCannotStartEndsTheProcess) {
  // This style starts the test program afresh for the child instead of only forking, which suits
  // code that uses threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HeadlessShell shell;
  testing::AppDoubles doubles;
  App app(shell, fs::temp_directory_path(), doubles.keyring, doubles.launcher,
          doubles.print_queues);
  // The pattern stops after the colon, as the reason that follows comes from the system.
  EXPECT_DEATH(spawn_without_room(app), R"(\[error\] spawn screenshot tour watcher: )");
}

// ---- the commands

class TourCommands : public Tour {
 protected:
  HeadlessShell::Answer call(std::string_view command, std::string_view args) {
    return shell_.invoke("main", command, args);
  }
  // A folder is listed in no fixed order, so the result is compared only with an empty list or a
  // single name.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(TourCommands, TheSummaryIsWrittenPrettyInTheTablesOrder) {
  // The keys keep this order whatever order they came in, an empty list stays on one line, and no
  // newline follows the last brace.
  const std::string expected =
      "{\n"
      "  \"completed_at\": \"2024-05-01T10:00:00.000Z\",\n"
      "  \"count\": 2,\n"
      "  \"files\": [\n"
      "    \"till.png\",\n"
      "    \"/home/kim/shots/sync \\\"log\\\".png\"\n"
      "  ],\n"
      "  \"errors\": []\n"
      "}";
  // Keys in another order and an extra key: the same file.
  auto answer = call("finish_screenshot_tour",
                     R"({"summary":{"errors":[],"count":2,)"
                     R"("files":["till.png","/home/kim/shots/sync \"log\".png"],)"
                     R"("note":{"x":1},"completed_at":"2024-05-01T10:00:00.000Z"}})");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "null");
  EXPECT_EQ(read_file(summary_path()), expected);
  struct stat info {};
  ASSERT_EQ(::stat(summary_path().c_str(), &info), 0);
  // The mask leaves only the permission bits: the owner may read and write, others have no access.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(shell_.events().empty());

  // The array form replaces the longer file whole.
  answer = call("finish_screenshot_tour", R"({"summary":["t",0,[],["disk full"]]})");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(read_file(summary_path()),
            "{\n"
            "  \"completed_at\": \"t\",\n"
            "  \"count\": 0,\n"
            "  \"files\": [],\n"
            "  \"errors\": [\n"
            "    \"disk full\"\n"
            "  ]\n"
            "}");
}

TEST_F(TourCommands, ASummaryThatDoesNotDecodeWritesNothing) {
  // Each case gives only the part of the message that tells it from the others; the common
  // beginning is checked in the loop.
  const struct {
    const char* args;
    const char* reason;
  } cases[] = {
      {R"({"summary":{"completed_at":"t","count":1,"files":[]}})", "missing field `errors`"},
      {R"({"summary":"done"})", "struct TourSummary"},
      {R"({"summary":["t",1,[]]})", "struct TourSummary"},
      {R"({"summary":{"completed_at":"t","count":-1,"files":[],"errors":[]}})",
       "invalid value: integer out of range, expected a non-negative integer at `count`"},
      {R"({"summary":{"completed_at":"t","count":1,"files":[3],"errors":[]}})",
       "expected a string"},
      {R"({})", "missing required key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto answer = call("finish_screenshot_tour", c.args);
    EXPECT_FALSE(answer.ok);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(
        answer.text.rfind("invalid argument `summary` of command `finish_screenshot_tour`: ", 0),
        0u)
        << answer.text;
    EXPECT_NE(answer.text.find(c.reason), std::string::npos) << answer.text;
  }
  // None of the cases left a file, not even a temporary one.
  EXPECT_TRUE(files().empty());
}

// Any page can call the command, so a link in the summary's place must not
// lead the write outside the folder: the link is replaced, its target kept.
TEST_F(TourCommands, ALinkInTheSummarysPlaceIsReplacedNotWrittenThrough) {
  // The lambdas capture nothing, so they convert to this plain function pointer.
  struct Case {
    const char* name;
    void (*link)(const fs::path& target, const fs::path& link);
  } cases[] = {
      {"symbolic link",
       [](const auto& target, const auto& link) { fs::create_symlink(target, link); }},
      {"hard link",
       [](const auto& target, const auto& link) { fs::create_hard_link(target, link); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir outside;
    const fs::path target = outside / "bashrc";
    write_file(target, "export KEEP=1\n");
    // A known mode, so the check below also shows that the target's permissions were not changed
    // through the link.
    fs::permissions(target, fs::perms(0644));
    c.link(target, summary_path());

    auto answer = call("finish_screenshot_tour", R"({"summary":["t",0,[],[]]})");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(read_file(target), "export KEEP=1\n");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0644));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(summary_path())));
    // A count of 1 means a new file that no longer shares its content with the target, which is
    // what tells the hard link case apart.
    EXPECT_EQ(fs::hard_link_count(summary_path()), 1u);
    // The first 21 characters run up to the quote that opens the value of completed_at.
    EXPECT_EQ(read_file(summary_path()).substr(0, 21), "{\n  \"completed_at\": \"");
    EXPECT_EQ(files(), std::vector<std::string>{kTourSummaryFile});
    // The next case could not make its link while this name is taken.
    fs::remove(summary_path());
  }
}

TEST_F(TourCommands, AWriteFailureGivesItsReason) {
  fs::create_directory(summary_path());
  auto answer = call("finish_screenshot_tour", R"({"summary":["t",0,[],[]]})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Couldn't write tour summary: Is a directory");

  // With the whole folder gone the reason changes, which shows that the command does not create
  // the folder again.
  fs::remove_all(dir_);
  answer = call("finish_screenshot_tour", R"({"summary":["t",0,[],[]]})");
  EXPECT_EQ(answer.text, "Couldn't write tour summary: No such file or directory");
}

TEST_F(TourCommands, CaptureWorkspaceScreenshotAnswersNullAndMakesNothing) {
  // No arguments at all, an empty object, each argument given, and each one null beside an unknown
  // key: all of them are accepted.
  for (
      const char* args :
      {"", "{}",
       R"({"suggestedName":"till.png","route":"/till","title":"Till","quiet":true,"copyDir":"/d"})",
       R"({"suggestedName":null,"route":null,"title":null,"quiet":null,"copyDir":null,"x":1})"}) {
    SCOPED_TRACE(args);
    auto answer = call("capture_workspace_screenshot", args);
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
  }
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(shell_.events().empty());
  EXPECT_TRUE(shell_.operations().empty());

  // Its arguments are still decoded.
  auto wrong = call("capture_workspace_screenshot", R"({"quiet":"yes"})");
  EXPECT_FALSE(wrong.ok);
  EXPECT_NE(wrong.text.find("`quiet` of command `capture_workspace_screenshot`"), std::string::npos)
      << wrong.text;
}

}  // namespace
}  // namespace qzt
