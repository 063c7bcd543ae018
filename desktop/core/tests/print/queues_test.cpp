// Printing to and listing the print system's queues, through the recording
// stand-in of the seam.
#include "print/queues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print/raw.h"
#include "support/recording_print_queues.h"

namespace qzt {
namespace {

using namespace std::chrono_literals;

TEST(QueueName, TheRuleCountsBytesAndLooksAtCodePoints) {
  // The limit is 127 bytes after trimming. The two-byte letter shows the unit: 126 + 2 bytes are
  // too many although they are only 127 code points. Controls are judged after decoding, so U+0085
  // is refused while U+00A0, with the same lead byte, passes. Some literals are split because a
  // hex escape would otherwise swallow the "c" that follows.
  const std::pair<std::string, bool> cases[] = {
      {"Receipt", true},
      {std::string(127, 'q'), true},
      {std::string(128, 'q'), false},
      {"  " + std::string(127, 'q') + "\t", true},  // trimmed first
      {std::string(63, 'q') + "\xC3\xA9", true},    // 65 bytes
      {std::string(126, 'q') + "\xC3\xA9", false},  // 128 bytes, 127 code points
      {"Kitchen/2", true},
      {"", false},
      {"   ", false},
      {"Kit\tchen", false},
      {"Kit\nchen", false},
      {std::string("Kit\0chen", 8), false},
      {"Kit\x7F"
       "chen",
       false},
      {"Kit\xC2\x85"
       "chen",
       false},  // U+0085, a C1 control
      {"Kit\xC2\xA0"
       "chen",
       true},  // U+00A0 is no control
      {"K\xC3\xBC"
       "che",
       true},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(valid_queue_name(name), valid) << name;
}

// A null pointer stands for a computer without a print system.
std::string send(RecordingPrintQueues* queues, std::string queue, std::string_view bytes = "x") {
  std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  auto sent = print_raw(CupsTarget{std::move(queue)}, data, 6s, PrintRoads{resolve_host, queues});
  return sent ? "ok" : print_error_text(sent.error());
}

TEST(QueuePrinting, TheTrimmedNameGetsTheBytesAndABadNameIsShownAsGiven) {
  RecordingPrintQueues queues;
  EXPECT_EQ(send(&queues, "  Receipt/till \n", "\x1b@abc"), "ok");
  const std::string long_name(128, 'q');
  EXPECT_EQ(send(&queues, long_name), long_name + " isn't a valid printer queue name");
  // The message keeps the name untrimmed, while an accepted name reaches the queue trimmed, as the
  // first send shows.
  EXPECT_EQ(send(&queues, " Kit\tchen "), " Kit\tchen  isn't a valid printer queue name");
  EXPECT_EQ(send(&queues, "   "), "    isn't a valid printer queue name");
  ASSERT_EQ(queues.jobs().size(), 1u) << "a refused name reaches no queue";
  EXPECT_EQ(queues.jobs()[0],
            (RecordingPrintQueues::Job{"Receipt/till", {0x1b, '@', 'a', 'b', 'c'}}));
}

TEST(QueuePrinting, ThePrintSystemsRefusalIsShownAsItsText) {
  RecordingPrintQueues queues;
  queues.fail_jobs("Couldn't open printer 'Nowhere'");
  EXPECT_EQ(send(&queues, "Nowhere"),
            "the print system refused the job: Couldn't open printer 'Nowhere'");
  // An empty refusal still fails the job, and the message simply ends after the colon and space.
  queues.fail_jobs("");
  EXPECT_EQ(send(&queues, "Nowhere"), "the print system refused the job: ");
  EXPECT_EQ(send(nullptr, "Receipt"),
            "the print system refused the job: no print system on this computer");
}

TEST(QueueListing, KeepsTrimmedValidNamesInTheirOrder) {
  RecordingPrintQueues queues;
  // Bad entries are dropped one by one without losing the rest. "Zebra" stays twice, so duplicates
  // are neither merged nor sorted.
  queues.set_listing(std::vector<std::string>{
      "Zebra", " Receipt/till ", "", "  ", std::string(128, 'q'), "Bad\tname", "Zebra", "Kitchen"});
  EXPECT_EQ(list_printer_queues(queues),
            (std::vector<std::string>{"Zebra", "Receipt/till", "Zebra", "Kitchen"}));
  // A listing that fails gives an empty list, and its error text is not passed on to the caller.
  queues.set_listing(std::unexpected(std::string("couldn't reach the print system")));
  EXPECT_TRUE(list_printer_queues(queues).empty());
}

}  // namespace
}  // namespace qzt
