// The print server's queues against the private cupsd of
// run_print_server_tests.sh: a raw queue "Receipt" whose jobs reach the fake
// printer, which writes each to $QZT_PRINTER_JOBS/job-N.bin.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/print_queues.h"
#include "print/raw.h"

namespace qzt {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// getenv gives null for an unset variable, and building a string from null is undefined, so unset
// and empty both come back as "".
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

class PrintServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // A stated reason skips the tests, whereas a missing server address fails them. Running the
    // binary by hand is therefore not mistaken for a pass.
    if (auto why = env("QZT_PRINT_SERVER_SKIP"); !why.empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(env("QZT_PRINT_SERVER").empty()) << "run through run_print_server_tests.sh";
    jobs_dir_ = env("QZT_PRINTER_JOBS");
  }

  std::unique_ptr<PrintQueues> queues(std::string server = env("QZT_PRINT_SERVER")) {
    return platform::make_print_server_queues({.server = std::move(server)});
  }

  // Goes through the public print_raw with these queues as its road, so the name check, the time
  // limit and the error wording are exercised along with CUPS. The result is folded into one
  // string, "ok" or the error text.
  std::string send(PrintQueues& q, std::string queue, const std::vector<std::uint8_t>& bytes) {
    auto sent = print_raw(CupsTarget{std::move(queue)}, bytes, 6s, PrintRoads{resolve_host, &q});
    return sent ? "ok" : print_error_text(sent.error());
  }

  // Jobs are counted by their .bin files. The directory is shared by the tests, so callers take
  // the count first and work from the difference.
  std::size_t jobs_arrived() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(jobs_dir_)) {
      n += e.path().extension() == ".bin" ? 1 : 0;
    }
    return n;
  }

  // The bytes of the printer's job `number` (from 1), waiting for it.
  std::optional<std::string> job(std::size_t number) const {
    const auto path = jobs_dir_ / ("job-" + std::to_string(number) + ".bin");
    // The job passes through the server's spooler, so it can arrive well after send has returned.
    // After 60 seconds without the file the result is empty.
    const auto end = Clock::now() + 60s;
    while (!std::filesystem::exists(path)) {
      if (Clock::now() > end) return std::nullopt;
      std::this_thread::sleep_for(50ms);
    }
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::filesystem::path jobs_dir_;
};

std::vector<std::uint8_t> every_byte(std::size_t size) {
  std::mt19937 random(11);
  std::vector<std::uint8_t> out(size);
  // The first 256 bytes hold each value from 0 to 255 once, so a filter that alters a control byte
  // shows up. The rest comes from a generator with a fixed seed and is the same in every run.
  for (std::size_t i = 0; i < size; ++i) out[i] = i < 256 ? i : static_cast<std::uint8_t>(random());
  return out;
}

TEST_F(PrintServer, TheBytesReachThePrinterUnchanged) {
  auto q = queues();
  // The first payload ends in a zero byte, which would be lost if the data were handled as a C
  // string. The last is 1 << 20 = 1048576 bytes, too large to travel in one small write.
  const std::vector<std::vector<std::uint8_t>> payloads = {
      {0x1B, 0x40, 'h', 'i', 0x0A, 0x1D, 0x56, 0x42, 0x00},
      drawer_kick_bytes(),
      every_byte(1 << 20)};
  const std::size_t before = jobs_arrived();
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    // Outer spaces are trimmed; the queue is the same.
    ASSERT_EQ(send(*q, i == 1 ? "  Receipt \t" : "Receipt", payloads[i]), "ok");
    // If 4 jobs had arrived before this test, the first payload would be job 5, the second job 6
    // and the third job 7.
    const auto got = job(before + i + 1);
    ASSERT_TRUE(got.has_value()) << "job " << i << " never reached the printer";
    EXPECT_EQ(*got, std::string(payloads[i].begin(), payloads[i].end())) << "job " << i;
  }
}

TEST_F(PrintServer, NamesTheServerDoesNotKnowOrTheRuleRefuses) {
  auto q = queues();
  // 126 letters and an x make 127 characters, the longest name the rule lets through to the
  // server. One more and the name is refused without asking the server, as is a name with a tab
  // inside.
  const std::string name127 = std::string(126, 'R') + "x";
  const std::pair<std::string, std::string> cases[] = {
      {"Nowhere", "the print system refused the job: Couldn't open printer 'Nowhere'"},
      {" Nowhere ", "the print system refused the job: Couldn't open printer 'Nowhere'"},
      {"/Receipt", "the print system refused the job: Couldn't open printer '/Receipt'"},
      {name127, "the print system refused the job: Couldn't open printer '" + name127 + "'"},
      {name127 + "y", name127 + "y isn't a valid printer queue name"},
      {"Rec\teipt", "Rec\teipt isn't a valid printer queue name"},
  };
  const std::size_t before = jobs_arrived();
  for (const auto& [name, text] : cases) EXPECT_EQ(send(*q, name, {'x'}), text) << name;
  // A job sent by mistake would need a moment to reach the printer, so the count is taken after a
  // short wait.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(jobs_arrived(), before);
}

TEST_F(PrintServer, TheListingNamesTheQueues) {
  auto listed = queues()->list();
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(*listed, std::vector<std::string>{"Receipt"});
  // The same listing through the wrapper that returns a plain list, with no error to inspect.
  EXPECT_EQ(list_printer_queues(*queues()), std::vector<std::string>{"Receipt"});
}

// A port of 127.0.0.1 that nothing listens on.
std::string closed_server() {
  // Binds to port 0, so the system picks a free port, then reads the number back and closes the
  // socket. After that a connection to the port is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  const int port = ntohs(a.sin_port);
  ::close(fd);
  return "127.0.0.1:" + std::to_string(port);
}

TEST_F(PrintServer, WithoutAServerTheJobFailsAndTheListIsEmptyAtOnce) {
  auto q = queues(closed_server());
  const auto start = Clock::now();
  const std::string sent = send(*q, "Receipt", {'x'});
  // The cause is libcups' text for the refused connection.
  EXPECT_TRUE(
      sent.starts_with("the print system refused the job: couldn't reach the print system: "))
      << sent;
  // The message ends in a cause, and this makes sure the cause is not empty.
  EXPECT_FALSE(sent.ends_with(": ")) << sent;
  EXPECT_TRUE(list_printer_queues(*q).empty());
  // A refused connection is known immediately, so neither call may sit out its time limit.
  EXPECT_LT(Clock::now() - start, 5s);
}

// A stopped process differs from a missing one: the kernel still accepts connections for it, but
// no reply comes, so only the client's own time limits can end the wait.
TEST_F(PrintServer, AServerThatStopsAnsweringIsGivenUpWithinTheBounds) {
  const pid_t cupsd = std::atoi(env("QZT_PRINT_SERVER_PID").c_str());
  ASSERT_GT(cupsd, 0);
  auto q = platform::make_print_server_queues(
      {.server = env("QZT_PRINT_SERVER"), .connect = 2s, .job = 2s, .listing = 2s});
  ASSERT_EQ(::kill(cupsd, SIGSTOP), 0);
  const auto start = Clock::now();
  const std::string sent = send(*q, "Receipt", {'x'});
  const auto job_took = Clock::now() - start;
  const auto listed = list_printer_queues(*q);
  const auto both_took = Clock::now() - start;
  // The server is resumed before any result is checked, so a failed expectation cannot leave it
  // stopped for the tests that follow.
  ASSERT_EQ(::kill(cupsd, SIGCONT), 0);
  EXPECT_EQ(sent, "the print system refused the job: the print system did not answer in time");
  // The lower bound shows that the call really waited for its 2 second limit and did not fail for
  // some other reason. The upper one leaves room for more than one bounded step.
  EXPECT_GE(job_took, 2s);
  EXPECT_LT(job_took, 8s);
  EXPECT_TRUE(listed.empty());
  EXPECT_LT(both_took, 16s);
  // Counted after the server has resumed, so the next file to appear is the job sent below.
  const std::size_t before = jobs_arrived();
  EXPECT_EQ(send(*q, "Receipt", {'o', 'k'}), "ok") << "the server answers again";
  EXPECT_EQ(job(before + 1), "ok");
}

TEST_F(PrintServer, AJobThatFailsAfterItWasCreatedIsCancelled) {
  const std::string server = env("QZT_LIMITED_PRINT_SERVER");
  auto q = queues(server);
  const std::size_t before = jobs_arrived();
  const std::string sent = send(*q, "Receipt", every_byte(1 << 20));
  EXPECT_TRUE(sent.starts_with("the print system refused the job: ")) << sent;
  EXPECT_NE(sent, "the print system refused the job: ");

  // The server's record of the job: cancelled, not left waiting for a document.
  http_t* http = nullptr;
  {
    // The address is host:port, and splitting at the last colon keeps the host part whole even if
    // it contains colons itself.
    const std::size_t colon = server.rfind(':');
    http = httpConnect2(server.substr(0, colon).c_str(), std::atoi(server.c_str() + colon + 1),
                        nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
  }
  ASSERT_NE(http, nullptr);
  cups_job_t* jobs = nullptr;
  // All jobs are asked for, since a cancelled one is no longer among the active jobs.
  const int count = cupsGetJobs2(http, &jobs, "Receipt", 0, CUPS_WHICHJOBS_ALL);
  ASSERT_GE(count, 1);
  // The highest id is the newest job, so the search does not rely on the order in which the server
  // lists them.
  const cups_job_t* last = &jobs[0];
  for (int i = 1; i < count; ++i) {
    if (jobs[i].id > last->id) last = &jobs[i];
  }
  EXPECT_EQ(last->state, IPP_JSTATE_CANCELED) << "job " << last->id;
  EXPECT_STREQ(last->title, "QZT Receipt");
  cupsFreeJobs(count, jobs);
  httpClose(http);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(jobs_arrived(), before);
}

}  // namespace
}  // namespace qzt
