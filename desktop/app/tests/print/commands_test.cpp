// The printing commands that print their arguments: what reaches the
// printer, the defaults of paper, drawer and template, argument failures
// before anything is sent, and the failure texts of sending.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/print/print_commands.h"
#include "fake_printer.h"
#include "print/docket.h"
#include "print/raw.h"
#include "print/receipt.h"
#include "print/test_page.h"
#include "support/png_writer.h"
#include "support/print_fixture.h"
#include "support/recording_print_queues.h"

namespace qzt {
namespace {

using fake::FakePrinter;
using nlohmann::json;

// Runs the printing commands against a fake network printer or recorded print queues. The tests
// compare the bytes of the one job received with what the byte builders, such as receipt_escpos,
// give for the same values, so they cover the handling of arguments and not the layout itself.
// Further tests check that bad arguments stop a command before it connects, and that failures of
// sending come back as the command's text.
class PrintCommands : public testing::PrintFixture {
 protected:
  FakePrinter printer_;
};

TEST_F(PrintCommands, OpenDrawerSendsThePulseAloneWhileSignedOut) {
  auto answer = call_with("open_drawer", {{"target", network_target(printer_)}});
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "null");
  EXPECT_EQ(only_job(printer_), drawer_kick_bytes());
  // Opening the drawer is not announced to the page.
  EXPECT_TRUE(shell_.events().empty());
}

TEST_F(PrintCommands, TheTestPageFollowsItsPaperAndDrawerArguments) {
  // extra is laid over the common arguments; paper and kick are what the command should make of
  // the result.
  struct Case {
    json extra;
    Paper paper;
    bool kick;
  };
  // A missing argument and a null one both give 58 mm paper and a closed drawer. The last case
  // names the paper as an object with a null value, which is accepted like the plain text.
  const Case cases[] = {
      {json::object(), Paper::mm58, false},
      {{{"paper", nullptr}, {"kickDrawer", nullptr}}, Paper::mm58, false},
      {{{"paper", "mm80"}, {"kickDrawer", true}}, Paper::mm80, true},
      {{{"paper", {{"mm80", nullptr}}}, {"kickDrawer", false}}, Paper::mm80, false},
  };
  for (const auto& c : cases) {
    // Each case has a printer of its own, because only_job looks for a single job.
    FakePrinter printer;
    json args = {{"target", network_target(printer)},
                 {"label", "Front till"},
                 {"printedAt", "31 Jan 2024 15:00"}};
    args.update(c.extra);
    auto answer = call_with("print_test_page", args);
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(only_job(printer),
              test_page_escpos(c.paper, "Front till", "31 Jan 2024 15:00", c.kick))
        << c.extra;
  }
}

TEST_F(PrintCommands, ADocketPrintsOnItsPaper) {
  // The cashier is null and the line leaves out its last field, so the expected docket has both
  // empty.
  const json docket = {{"station", "bar"},
                       {"table_name", "T4"},
                       {"printed_at", "15:02"},
                       {"cashier", nullptr},
                       {"lines", {{{"name", "Chips"}, {"qty", 2}, {"modifiers", {"salt"}}}}}};
  auto answer =
      call_with("print_docket",
                {{"docket", docket}, {"target", network_target(printer_)}, {"paper", "mm80"}});
  ASSERT_TRUE(answer.ok) << answer.text;
  const Docket expected{"bar", "T4", "15:02", std::nullopt, {DocketLine{"Chips", 2, {"salt"}, {}}}};
  EXPECT_EQ(only_job(printer_), docket_escpos(expected, Paper::mm80));
}

// Gives both the JSON argument and the expected bytes, so the two can't drift apart. Some optional
// fields are left empty on purpose.
Receipt sample_receipt() {
  return Receipt{"P-0042",
                 "31 Jan 2024 15:00",
                 std::nullopt,
                 "UGX",
                 {ReceiptLine{"Soda", 3, std::nullopt, 4500}},
                 4500,
                 std::nullopt,
                 0};
}

TEST_F(PrintCommands, AReceiptTakesItsOptionsTemplateAndLogo) {
  const json receipt = json::parse(qzt::json::write(sample_receipt()));
  const auto logo_png = test::uniform_png(16, 2, PNG_COLOR_TYPE_GRAY, 8, 0);  // black
  // The expected raster uses the receipt's logo width, because another width could give other
  // bytes.
  auto logo = logo_to_raster(logo_png, kReceiptLogoWidth);
  // The cases below take the address of the value, so it must be there.
  ASSERT_TRUE(logo.has_value());
  struct Case {
    json extra;
    Template template_texts;
    // Points to the local raster, or is null where no logo should be printed.
    const RasterImage* logo;
    Paper paper;
    bool kick;
  };
  // Options may come as a list in the order paper, drawer, or as an object. Whatever is left out
  // keeps its default: a list with only mm80 leaves the drawer closed, and an object with only
  // kick_drawer prints on 58 mm.
  const Case cases[] = {
      {json::object(), {}, nullptr, Paper::mm58, false},
      {{{"template", nullptr}, {"options", nullptr}, {"logoPng", nullptr}},
       {},
       nullptr,
       Paper::mm58,
       false},
      {{{"options", {"mm80", true}}}, {}, nullptr, Paper::mm80, true},
      {{{"options", {"mm80"}}}, {}, nullptr, Paper::mm80, false},
      {{{"options", {{"kick_drawer", true}}}}, {}, nullptr, Paper::mm58, true},
      {{{"template", {{"header", "Duka"}, {"footer", "Asante"}}}},
       {"Duka", "Asante"},
       nullptr,
       Paper::mm58,
       false},
      {{{"logoPng", logo_png}}, {}, &*logo, Paper::mm58, false},
      // A logo that does not read costs only the logo.
      {{{"logoPng", {1, 2, 3}}}, {}, nullptr, Paper::mm58, false},
  };
  for (const auto& c : cases) {
    FakePrinter printer;
    json args = {{"receipt", receipt}, {"target", network_target(printer)}};
    // Adds the case's keys and would replace a common one of the same name.
    args.update(c.extra);
    auto answer = call_with("print_receipt", args);
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(only_job(printer),
              receipt_escpos(sample_receipt(), c.template_texts, c.logo, c.paper, c.kick))
        << c.extra.dump().substr(0, 80);
  }
}

TEST_F(PrintCommands, ArgumentsThatDoNotDecodeSendNothing) {
  const json target = network_target(printer_);
  const json receipt = json::parse(qzt::json::write(sample_receipt()));
  struct Case {
    const char* command;
    json args;
    const char* starts;
  };
  // The port 70000 is above 65535, 256 does not fit a byte, and a list of three options is one too
  // long. Where a text ends after the colon, the case checks only which argument is blamed and
  // leaves the reason open.
  const Case cases[] = {
      {"open_drawer", json::object(),
       "invalid argument `target` of command `open_drawer`: missing required key"},
      {"open_drawer",
       {{"target", {{"kind", "usb"}, {"path", "/dev/usb"}}}},
       "invalid argument `target` of command `open_drawer`: "},
      {"open_drawer",
       {{"target", {{"kind", "network"}, {"host", "h"}, {"port", 70000}}}},
       "invalid argument `target` of command `open_drawer`: "},
      {"print_test_page",
       {{"target", target}, {"label", "x"}, {"printedAt", "t"}, {"paper", "MM80"}},
       "invalid argument `paper` of command `print_test_page`: "},
      {"print_test_page",
       {{"target", target}, {"printedAt", "t"}},
       "invalid argument `label` of command `print_test_page`: missing required key"},
      {"print_receipt",
       {{"receipt", receipt}, {"target", target}, {"options", {"mm58", false, 1}}},
       "invalid argument `options` of command `print_receipt`: "},
      {"print_receipt",
       {{"receipt", receipt}, {"target", target}, {"logoPng", {1, 256}}},
       "invalid argument `logoPng` of command `print_receipt`: "},
      {"print_receipt",
       {{"target", target}},
       "invalid argument `receipt` of command `print_receipt`: "},
      {"print_docket",
       {{"docket", {{"station", "bar"}}}, {"target", target}},
       "invalid argument `docket` of command `print_docket`: missing field `printed_at`"},
  };
  for (const auto& c : cases) {
    auto answer = call_with(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_TRUE(answer.text.starts_with(c.starts)) << answer.text;
  }
  // The target is valid in most of the cases after the first three, so a command that connected
  // before decoding the rest would show here.
  EXPECT_EQ(printer_.connections(), 0u);
}

TEST_F(PrintCommands, SendingFailuresAreTheCommandsFailureText) {
  // The port is known only at run time, so the expected text is put together from it.
  FakePrinter refusing({.mode = FakePrinter::Mode::Refuse});
  struct Case {
    json target;
    std::string text;
  };
  // The second target has no port and still gets past decoding, so its failure is the blank host.
  // The tab in the queue's name is repeated unchanged in the answer.
  const Case cases[] = {
      {network_target(refusing), "couldn't reach the printer at 127.0.0.1:" +
                                     std::to_string(refusing.port()) + ": Connection refused"},
      {{{"kind", "network"}, {"host", "  "}}, "printer address is empty"},
      {{{"kind", "device"}, {"path", "/dev/usb/lp0"}},
       "USB/serial device printing isn't available on this computer yet"},
      {queue_target("Bad\tqueue"), "Bad\tqueue isn't a valid printer queue name"},
  };
  for (const auto& c : cases) {
    auto answer = call_with("open_drawer", {{"target", c.target}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.text);
  }
  EXPECT_FALSE(shell_.window("print").has_value()) << "no fallback to the window";
}

TEST_F(PrintCommands, QueuesGetTheTrimmedNameAndTheirFailuresShow) {
  // The outer blanks are cut off, while the slash inside belongs to the name and stays.
  auto answer = call_with("open_drawer", {{"target", queue_target("  Receipt/till ")}});
  ASSERT_TRUE(answer.ok) << answer.text;
  ASSERT_EQ(queues().jobs().size(), 1u);
  EXPECT_EQ(queues().jobs()[0], (RecordingPrintQueues::Job{"Receipt/till", drawer_kick_bytes()}));

  // A refusal by the print system and an exception from it begin with different words, so the
  // page's user can tell them apart.
  queues().fail_jobs("Couldn't open printer 'Receipt'");
  EXPECT_EQ(call_with("open_drawer", {{"target", queue_target("Receipt")}}).text,
            "the print system refused the job: Couldn't open printer 'Receipt'");
  // The exception has to end in an answer; if it escaped, the call would have no text to compare.
  queues().throw_on_use("the spooler's library gave up");
  EXPECT_EQ(call_with("open_drawer", {{"target", queue_target("Receipt")}}).text,
            "print job crashed: the spooler's library gave up");
}

TEST_F(PrintCommands, ListPrintersAnswersTheValidNamesAndNeverFails) {
  EXPECT_EQ(call("list_printers").text, "[]");
  // Of these five names three are left: Kitchen is trimmed, the empty name and the one with a tab
  // are dropped, and the second Receipt stays, as duplicates are not removed.
  queues().set_listing(
      std::vector<std::string>{"Receipt", " Kitchen ", "", "Bad\tname", "Receipt"});
  EXPECT_EQ(call("list_printers").text, R"(["Receipt","Kitchen","Receipt"])");
  // A listing that fails looks to the page like a computer without printers.
  queues().set_listing(std::unexpected(std::string("no server")));
  EXPECT_EQ(call("list_printers").text, "[]");
  queues().throw_on_use("broken");
  auto thrown = call("list_printers");
  // Even an exception gives a successful answer with an empty list, unlike in the sending
  // commands, where it becomes the failure text.
  EXPECT_TRUE(thrown.ok);
  EXPECT_EQ(thrown.text, "[]");
}

}  // namespace
}  // namespace qzt
