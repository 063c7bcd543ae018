// The print window: the job's title, the window opened or reused, the job
// in the slot, the filed copy and the dialog flag, through open_print_preview.
#include "app/print/print_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/print_fixture.h"

namespace qzt {
namespace {

using nlohmann::json;

TEST(PrintJobTitle, TheGivenTitleThenThePagesTitleElementThenPrintPreview) {
  struct Case {
    std::optional<std::string> given;
    std::string html;
    std::string title;
  };
  // A given title is trimmed and counts as missing when nothing is left. The tag matches in any
  // letter case but only without attributes, and the first complete element wins. Entities are
  // decoded once, so "&amp;lt;" becomes "&lt;" and not "<", while "&nbsp;" is left as written. The
  // row with multi-byte letters before the tag checks that the text is cut at the right byte.
  const Case cases[] = {
      {"  Receipt 7 \n", "<title>Page</title>", "Receipt 7"},
      {"   ", "<html><head><TITLE> Upper case </TITLE></head>", "Upper case"},
      {std::nullopt, "<title>A &amp; B</title>", "A & B"},
      {std::nullopt, "<title>&amp;lt;</title>", "&lt;"},
      {std::nullopt, "<title>&lt;b&gt; &quot;x&quot; &#39;y&#39; &amp;amp; &nbsp;</title>",
       "<b> \"x\" 'y' &amp; &nbsp;"},
      {std::nullopt, "<p>no title</p>", "Print preview"},
      {std::nullopt, "<title></title>", "Print preview"},
      {std::nullopt, "<title> \t </title>", "Print preview"},
      {std::nullopt, "<title lang=\"en\">Attributes</title>", "Print preview"},
      {std::nullopt, "<title>No closing tag", "Print preview"},
      {std::nullopt, "</title><title>After a stray end</title>", "After a stray end"},
      {std::nullopt, "<title>First</title><title>Second</title>", "First"},
      {std::nullopt,
       "\xC3\x84\xC3\x96<TiTlE>\xC3\x9C"
       "ber</tItLe>",
       "\xC3\x9C"
       "ber"},
      {"", "", "Print preview"},
  };
  for (const auto& c : cases) EXPECT_EQ(print_job_title(c.given, c.html), c.title) << c.html;
}

class PrintWindow : public testing::PrintFixture {
 protected:
  // Fills in a page only when the test gives none, so the calls name just the arguments they are
  // about.
  platform::HeadlessShell::Answer preview(json args) {
    if (!args.contains("html")) args["html"] = "<title>Page</title><p>x</p>";
    return call_with("open_print_preview", args);
  }
  // The command answers with the job itself as JSON. A failed call is recorded and gives a null
  // value instead of parsing the error text.
  json job_of(const platform::HeadlessShell::Answer& answer) {
    EXPECT_TRUE(answer.ok) << answer.text;
    return answer.ok ? json::parse(answer.text) : json();
  }
};

// The first half opens a new window for each case, and the second sends another job to a window
// that is already open, where the requested size must be ignored.
TEST_F(PrintWindow, ANewWindowIsSizedWithinItsBoundsAndAnOpenOneKeepsItsSize) {
  struct Case {
    json width, height;
    int w, h;
  };
  // A new window is at least 440 wide and 520 high and at most 1400 wide, and a side left out
  // becomes 920. Fractions are rounded to the nearest pixel, so 500.6 gives 501 and 760.4 gives
  // 760. The 1e300 does not fit an int, so the bound has to be applied before the conversion.
  const Case cases[] = {
      {2000, 300, 1400, 520}, {nullptr, nullptr, 920, 920}, {100, 100, 440, 520},
      {1e300, -5, 1400, 520}, {500.6, 760.4, 501, 760},     {1400, 1200, 1400, 1200},
  };
  use_settings({{"auto_save", false}});
  for (const auto& c : cases) {
    json args = {{"title", "T"}};
    if (!c.width.is_null()) args["width"] = c.width;
    if (!c.height.is_null()) args["height"] = c.height;
    job_of(preview(args));
    auto window = shell_.window("print");
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->window_spec.width, c.w) << c.width;
    EXPECT_EQ(window->window_spec.height, c.h) << c.height;
    EXPECT_EQ(window->window_spec.min_width, 420);
    EXPECT_EQ(window->window_spec.min_height, 480);
    EXPECT_EQ(window->window_spec.route, "/print");
    EXPECT_EQ(window->title, "QZT Desktop \u00B7 T");
    EXPECT_TRUE(shell_.events_named("print:job").empty()) << "a new page fetches its job";
    // Closing it makes the next case open a new window. Left open, it would keep the size of the
    // first case.
    shell_.user_closes("print");
  }

  job_of(preview({{"title", "First"}, {"width", 600}, {"height", 700}}));
  // Minimized on purpose, so that the second job has to bring the window back as well as retitle
  // it.
  shell_.user_minimizes("print");
  shell_.clear_log();
  const json second = job_of(preview({{"title", "Second"}, {"width", 2000}, {"height", 300}}));
  auto window = shell_.window("print");
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->window_spec.width, 600);
  EXPECT_EQ(window->window_spec.height, 700);
  EXPECT_EQ(window->title, "QZT Desktop \u00B7 Second");
  EXPECT_FALSE(window->minimized);
  EXPECT_TRUE(window->focused);
  // The whole sequence is fixed: the window is titled, shown, restored and focused, and only then
  // told of the job.
  EXPECT_EQ(
      shell_.operations(),
      (std::vector<std::string>{"set_title print QZT Desktop \u00B7 Second", "show print",
                                "unminimize print", "focus print", "emit_to print print:job"}));
  // A page that is already loaded does not fetch by itself, so it gets the job in this event, and
  // the payload is the same job the command answered with.
  const auto events = shell_.events_named("print:job");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "print");
  EXPECT_EQ(json::parse(events[0].payload_json), second);
}

// The ids are compared with each other and not with fixed numbers, so it does not matter where the
// counting starts.
TEST_F(PrintWindow, JobsTakeTheNextIdsAndTheSlotHoldsTheLatest) {
  EXPECT_TRUE(print_job().is_null()) << "no job yet";
  const json first = job_of(preview({{"title", "One"}}));
  const json second = job_of(preview({{"html", "<b>two</b>"}}));
  EXPECT_EQ(second["id"].get<uint64_t>(), first["id"].get<uint64_t>() + 1);
  EXPECT_EQ(second["title"], "Print preview");
  EXPECT_EQ(second["html"], "<b>two</b>");
  EXPECT_EQ(print_job(), second);
  // Checks the raw text because parsing loses the order of the keys: id has to come first and
  // title second.
  EXPECT_TRUE(call("get_print_job")
                  .text.starts_with(R"({"id":)" + std::to_string(second["id"].get<uint64_t>()) +
                                    R"(,"title":"Print preview",)"));
}

// The copy is filed and the job put in the slot before the window is created, so a failure at that
// last step undoes neither.
TEST_F(PrintWindow, AWindowThatCannotBeCreatedFailsTheCommandButTheJobStays) {
  use_settings({{"auto_save", true}, {"save_prints", true}});
  shell_.fail_create_window("no display");
  auto answer = preview({{"title", "Kept"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Couldn't open print window: no display");
  const json job = print_job();
  EXPECT_EQ(job["title"], "Kept");
  ASSERT_TRUE(job["saved"].is_object()) << "the filed copy stays";
  EXPECT_TRUE(std::filesystem::exists(job["saved"]["path"].get<std::string>()));
}

TEST_F(PrintWindow, ACopyIsFiledOnlyWhenAskedAndNotPreparing) {
  struct Case {
    bool auto_save, save_prints;
    std::optional<bool> preparing;
    bool filed;
  };
  // Both settings have to be on and `preparing` must not be true. Leaving `preparing` out counts
  // as false, as the first two rows show.
  const Case cases[] = {
      {true, true, std::nullopt, true}, {true, true, false, true},   {true, true, true, false},
      {true, false, false, false},      {false, true, false, false}, {false, false, true, false},
  };
  sign_in();
  for (const auto& c : cases) {
    use_settings({{"auto_save", c.auto_save}, {"save_prints", c.save_prints}});
    shell_.clear_log();
    json args = {{"title", "Statement"}, {"suggestedName", "stmt.html"}, {"activity", "reports"}};
    if (c.preparing) args["preparing"] = *c.preparing;
    const json job = job_of(preview(args));
    const auto events = saved_events();
    if (c.filed) {
      ASSERT_TRUE(job["saved"].is_object()) << job;
      ASSERT_EQ(events.size(), 1u) << "announced once";
      // The event carries the same entry as the job's `saved` field, so a listener and the print
      // page see the same file.
      EXPECT_EQ(json::parse(events[0]), job["saved"]);
      EXPECT_EQ(job["saved"]["activity"], "reports");
      // Only the start is compared, because two of the cases file under the same suggested name.
      EXPECT_TRUE(job["saved"]["filename"].get<std::string>().starts_with("stmt"));
    } else {
      EXPECT_TRUE(job["saved"].is_null()) << job;
      EXPECT_TRUE(events.empty());
    }
  }
}

// A name of spaces alone counts as no name. The title then becomes the file name, with ".html"
// added.
TEST_F(PrintWindow, ABlankSuggestedNameTakesTheTitle) {
  use_settings({{"auto_save", true}, {"save_prints", true}});
  const json job = job_of(preview({{"title", "Stock count"}, {"suggestedName", "  "}}));
  ASSERT_TRUE(job["saved"].is_object());
  EXPECT_EQ(job["saved"]["filename"], "Stock count.html");
  EXPECT_EQ(testing::read_file(job["saved"]["path"].get<std::string>()),
            "<title>Page</title><p>x</p>");
}

TEST_F(PrintWindow, TheDialogOpensByItselfOnlyWhenAllThreeAgree) {
  struct Case {
    std::optional<bool> trigger, preparing;
    bool auto_print_dialog, trigger_print;
  };
  // The three are the `triggerPrint` argument, the `preparing` argument and the auto_print_dialog
  // setting. A missing trigger counts as true and a missing `preparing` as false, so a bare call
  // opens the dialog when the setting is on. An explicit true does not override a setting that is
  // off.
  const Case cases[] = {
      {std::nullopt, std::nullopt, true, true},
      {true, false, true, true},
      {false, false, true, false},
      {std::nullopt, true, true, false},
      {true, std::nullopt, false, false},
      {std::nullopt, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    use_settings({{"auto_save", false}, {"auto_print_dialog", c.auto_print_dialog}});
    json args = json::object();
    if (c.trigger) args["triggerPrint"] = *c.trigger;
    if (c.preparing) args["preparing"] = *c.preparing;
    const json job = job_of(preview(args));
    EXPECT_EQ(job["trigger_print"], c.trigger_print) << args;
    EXPECT_EQ(job["preparing"], c.preparing.value_or(false));
  }
}

TEST_F(PrintWindow, TheCommandNeedsItsPageAndNoSession) {
  // Goes through call and not preview, since preview would add the missing html.
  auto missing = call("open_print_preview", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text,
            "invalid argument `html` of command `open_print_preview`: missing required key");
  EXPECT_FALSE(shell_.window("print").has_value());
  auto wrong = preview({{"width", "wide"}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_TRUE(wrong.text.starts_with("invalid argument `width` of command `open_print_preview`"))
      << wrong.text;
  // This test never signs in, so success here shows that the command runs without a session.
  EXPECT_TRUE(preview({}).ok) << "signed out";
}

}  // namespace
}  // namespace qzt
