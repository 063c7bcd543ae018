// Printing commands on the headless shell: the filing fixture (a private
// Documents folder) with the recording print queues the application was
// given, and helpers for targets and the print window's job.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "fake_printer.h"
#include "support/filing_fixture.h"
#include "support/recording_print_queues.h"

namespace qzt::testing {

class PrintFixture : public FilingFixture {
 protected:
  RecordingPrintQueues& queues() { return *print_queues_; }

  static nlohmann::json network_target(const fake::FakePrinter& printer) {
    return {{"kind", "network"}, {"host", printer.host()}, {"port", printer.port()}};
  }
  static nlohmann::json queue_target(std::string queue) {
    return {{"kind", "cups"}, {"queue", std::move(queue)}};
  }

  // The one job the printer got, waiting for it.
  static std::vector<std::uint8_t> only_job(const fake::FakePrinter& printer) {
    EXPECT_TRUE(printer.wait_for_jobs(1, std::chrono::seconds(10)));
    auto jobs = printer.jobs();
    EXPECT_EQ(jobs.size(), 1u);
    if (jobs.empty()) return {};
    return {jobs[0].begin(), jobs[0].end()};
  }

  nlohmann::json print_job() {
    auto answer = call("get_print_job");
    EXPECT_TRUE(answer.ok) << answer.text;
    return nlohmann::json::parse(answer.text);
  }
};

}  // namespace qzt::testing
