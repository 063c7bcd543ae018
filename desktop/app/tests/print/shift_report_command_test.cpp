// print_shift_report: the page's title and file name, the copy filed first
// (when the settings ask for it), then the printer or the print window.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/commands.h"
#include "app/print/print_commands.h"
#include "clock.h"
#include "fake_printer.h"
#include "print/shift_report.h"
#include "print/shift_report_html.h"
#include "support/fake_clock.h"
#include "support/print_fixture.h"

namespace qzt {
namespace {

using fake::FakePrinter;
using nlohmann::json;
using namespace std::chrono_literals;

// The business name and the time contain "&", "<" and ">", so the page has to escape them while
// the window title shows them as they are.
json report(std::string kind) {
  return {{"kind", std::move(kind)},     {"business_name", "Corner & Co"},
          {"currency", "UGX"},           {"printed_at", "31 Jan <23:30>"},
          {"opened_at", "08:00"},        {"sales_count", 3},
          {"gross_minor", 4500},         {"opening_float_minor", 10000},
          {"expected_cash_minor", 14500}};
}

class ShiftReportCommand : public testing::PrintFixture {
 protected:
  // The date is in January in UTC but already in February further east, so a file name or month
  // folder taken from local time there would differ.
  ShiftReportCommand() {
    // 23:30 UTC on the 31st: already the 1st in zones east of UTC.
    clock_.set(std::chrono::sys_days{std::chrono::year{2024} / 1 / 31} + 23h + 30min);
  }

  platform::HeadlessShell::Answer print(json args) { return call_with("print_shift_report", args); }

  // The root may not exist before the first copy is filed, and iterating over a missing directory
  // would throw, hence the check first. Folders are not counted.
  std::size_t files_filed() {
    std::size_t n = 0;
    if (!std::filesystem::exists(default_root())) return 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(default_root())) {
      n += e.is_regular_file() ? 1 : 0;
    }
    return n;
  }

  // The order matters: clock_ is built before use_clock_ refers to it, and destroyed after it.
  FakeClock clock_;
  ScopedProcessClock use_clock_{clock_};
};

TEST(ShiftReportNames, TitleAndFileNameFollowTheKind) {
  struct Case {
    std::string kind, title, file;
  };
  // The title raises the kind to upper case and the file name lowers it, for ASCII letters only:
  // the accented letters stay while the t between them changes. An empty kind is not replaced,
  // which leaves a leading space in the title and a leading dash in the name.
  const Case cases[] = {
      {"z", "Z Report \u00B7 p", "z-report-2024-01-31.html"},
      {"Z", "Z Report \u00B7 p", "z-report-2024-01-31.html"},
      {"shift", "SHIFT Report \u00B7 p", "shift-report-2024-01-31.html"},
      {"X", "X Report \u00B7 p", "x-report-2024-01-31.html"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9T\xC3\xA9 Report \u00B7 p",
       "\xC3\xA9t\xC3\xA9-report-2024-01-31.html"},
      {"", " Report \u00B7 p", "-report-2024-01-31.html"},
  };
  for (const auto& c : cases) {
    ShiftReport r;
    r.kind = c.kind;
    r.printed_at = "p";
    EXPECT_EQ(shift_report_title(r), c.title);
    EXPECT_EQ(shift_report_file_name(r, "2024-01-31T23:30:00.000Z"), c.file);
  }
  ShiftReport r;
  r.kind = "x";
  // The date is the first ten characters of the timestamp. "2024-01" is too short for that, so the
  // name says "today" instead.
  EXPECT_EQ(shift_report_file_name(r, "2024-01"), "x-report-today.html");
  EXPECT_EQ(shift_report_file_name(r, "2024-01-31"), "x-report-2024-01-31.html");
  // This text is eleven bytes long, as its last letter takes two, so a cut after ten bytes would
  // split that letter. It falls back to "today" as well.
  EXPECT_EQ(shift_report_file_name(r, "2024-01-3\xC3\xA9"), "x-report-today.html");
}

TEST_F(ShiftReportCommand, WithoutATargetThePageIsShownAndFiledOnce) {
  // save_prints is on too, so the print window would file a copy of its own if it were asked to.
  // The single saved event and single file below show that it is not.
  use_settings({{"auto_save", true}, {"save_shift_reports", true}, {"save_prints", true}});
  // The extra `today` argument is not one the command uses and must not make the call fail.
  auto answer = print({{"report", report("z")}, {"today", {{"any", "value"}}}});
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "null");

  const auto window = shell_.window("print");
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->window_spec.width, 520);
  EXPECT_EQ(window->window_spec.height, 780);
  EXPECT_EQ(window->title, "QZT Desktop \u00B7 Z Report \u00B7 31 Jan <23:30>");
  const json job = print_job();
  EXPECT_EQ(job["title"], "Z Report \u00B7 31 Jan <23:30>");
  EXPECT_TRUE(job["trigger_print"].get<bool>());
  EXPECT_TRUE(job["saved"].is_null()) << "the window files no second copy";
  // Written in full because plain `json` names the nlohmann type here, which hides the namespace
  // qzt::json.
  auto parsed = qzt::json::read_value<ShiftReport>(report("z"));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(job["html"], shift_report_html(*parsed));

  const auto saved = saved_events();
  ASSERT_EQ(saved.size(), 1u);
  const json entry = json::parse(saved[0]);
  EXPECT_EQ(entry["filename"], "z-report-2024-01-31.html");
  EXPECT_EQ(entry["activity"], "shifts");
  EXPECT_EQ(entry["folder"], (default_root() / "Shift Reports" / "2024-01").string());
  EXPECT_EQ(files_filed(), 1u);
  // The filed copy and the page in the window must be the same HTML, byte for byte.
  EXPECT_EQ(testing::read_file(entry["path"].get<std::string>()), job["html"].get<std::string>());
}

TEST_F(ShiftReportCommand, TheSettingsDecideWhetherACopyIsFiled) {
  struct Case {
    bool auto_save, save_shift_reports, filed;
  };
  const Case cases[] = {
      {true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
  for (const auto& c : cases) {
    FakePrinter printer;
    use_settings({{"auto_save", c.auto_save}, {"save_shift_reports", c.save_shift_reports}});
    shell_.clear_log();
    // Copies from earlier cases stay on disk, so each case is judged by the difference.
    const std::size_t before = files_filed();
    auto answer = print({{"report", report("x")}, {"target", network_target(printer)}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(files_filed() - before, c.filed ? 1u : 0u);
    EXPECT_EQ(saved_events().size(), c.filed ? 1u : 0u);
    auto parsed = qzt::json::read_value<ShiftReport>(report("x"));
    // The report is printed whether or not a copy was filed, and on mm58 paper when the call names
    // none.
    EXPECT_EQ(only_job(printer), shift_report_escpos(*parsed, Paper::mm58));
  }
  // A second report of the day takes the next free name.
  use_settings({{"auto_save", true}, {"save_shift_reports", true}});
  // Only the first case above filed a copy, so the name without a number is taken and this one
  // gets "-2".
  ASSERT_TRUE(print({{"report", report("x")}}).ok);
  EXPECT_EQ(json::parse(saved_events().back())["filename"], "x-report-2024-01-31-2.html");
}

// Sees whether the copy is on disk when the bytes leave.
class WatchingQueues final : public PrintQueues {
 public:
  explicit WatchingQueues(std::function<void()> watch) : watch_(std::move(watch)) {}
  std::expected<void, std::string> print_raw(std::string_view,
                                             std::span<const std::uint8_t>) override {
    // Runs before the refusal is returned, so the callback sees the disk as it is at the moment of
    // sending.
    watch_();
    return std::unexpected(std::string("paper out"));
  }
  std::expected<std::vector<std::string>, std::string> list() override { return {}; }

 private:
  std::function<void()> watch_;
};

TEST_F(ShiftReportCommand, TheCopyIsFiledBeforeAFailingSend) {
  use_settings({{"auto_save", true}, {"save_shift_reports", true}});
  // A device target decodes well but cannot be printed to. The copy is there all the same, since
  // filing does not wait for the outcome of the print.
  auto device =
      print({{"report", report("z")}, {"target", {{"kind", "device"}, {"path", "/dev/x"}}}});
  EXPECT_FALSE(device.ok);
  EXPECT_EQ(device.text, "USB/serial device printing isn't available on this computer yet");
  EXPECT_EQ(files_filed(), 1u);

  std::size_t filed_when_sent = 0;
  // A new App over the same data directory, differing only in its print queues. The commands have
  // to be registered again because they belonged to the App being replaced.
  app_ = std::make_unique<App>(
      shell_, dir_.path(), keyring_, launcher_,
      std::make_shared<WatchingQueues>([&] { filed_when_sent = files_filed(); }));
  register_commands(*app_);
  auto queued = print({{"report", report("z")}, {"target", queue_target("Receipt")}});
  EXPECT_EQ(queued.text, "the print system refused the job: paper out");
  // One copy is left from the device attempt and the second was filed before the queue received
  // the bytes. Filing after the send would give 1 here.
  EXPECT_EQ(filed_when_sent, 2u);
  EXPECT_FALSE(shell_.window("print").has_value()) << "no fallback to the window";
}

TEST_F(ShiftReportCommand, AKindThatLooksLikeAPathIsFiledUnderTheRoot) {
  use_settings({{"auto_save", true}, {"save_shift_reports", true}});
  ASSERT_TRUE(print({{"report", report("../x")}}).ok);
  const auto saved = saved_events();
  ASSERT_EQ(saved.size(), 1u);
  const std::string path = json::parse(saved[0])["path"];
  EXPECT_TRUE(path.starts_with((default_root() / "Shift Reports").string() + "/")) << path;
  // The title keeps the kind as given, apart from the upper case. Only the file name has to be
  // turned into something that stays under the root.
  EXPECT_EQ(print_job()["title"], "../X Report \u00B7 31 Jan <23:30>");
}

TEST_F(ShiftReportCommand, ArgumentsThatDoNotDecodeDoNothing) {
  use_settings({{"auto_save", true}, {"save_shift_reports", true}});
  json no_gross = report("z");
  no_gross.erase("gross_minor");
  // In turn: no report at all, a report without a required amount, a paper size that is not known,
  // and a network target without its host.
  const json cases[] = {
      json::object(),
      {{"report", no_gross}},
      {{"report", report("z")}, {"paper", "A4"}},
      {{"report", report("z")}, {"target", {{"kind", "network"}}}},
  };
  for (const auto& args : cases) {
    auto answer = print(args);
    EXPECT_FALSE(answer.ok) << args;
    EXPECT_TRUE(answer.text.starts_with("invalid argument `")) << answer.text;
  }
  // Filing is switched on in this test, so an empty root shows that decoding finishes before
  // anything is written.
  EXPECT_EQ(files_filed(), 0u);
  EXPECT_FALSE(shell_.window("print").has_value());
}

}  // namespace
}  // namespace qzt
