// The README's walk through a sale by hand, run as written: its `dev-page`
// lines, read from the README, called one by one through the commands
// against the fake cloud's sample shop and the fake printer, with the
// addresses and the charge's reference put in where the README names them.
// Each answer is checked for what the README says it shows.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fake_cloud.h"
#include "fake_printer.h"
#include "sample_shop.h"
#include "support/readme.h"
#include "support/session_fixture.h"

namespace qzt {
namespace {

using fake::FakeCloud;
using fake::FakePrinter;
using nlohmann::json;

struct Step {
  std::string command;
  std::string args;  // the JSON text after the name; empty: {}
};

// Every line of the README's ```dev-page blocks, in order.
std::vector<Step> readme_steps() {
  std::vector<Step> steps;
  std::istringstream text(testing::readme_text());
  std::string line;
  bool in_block = false;
  while (std::getline(text, line)) {
    const std::size_t indent = line.find_first_not_of(' ');
    const std::string trimmed = indent == std::string::npos ? "" : line.substr(indent);
    if (trimmed.starts_with("```")) {
      in_block = !in_block && trimmed == "```dev-page";
      continue;
    }
    if (!in_block || trimmed.empty()) continue;
    const std::size_t space = trimmed.find(' ');
    steps.push_back(space == std::string::npos
                        ? Step{trimmed, ""}
                        : Step{trimmed.substr(0, space), trimmed.substr(space + 1)});
  }
  return steps;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

class ReadmeWalk : public testing::SessionFixture {
 protected:
  ReadmeWalk() { fake::load_sample_shop(cloud_); }

  FakeCloud cloud_;
  FakePrinter printer_;
};

TEST_F(ReadmeWalk, SignInSyncChargeInCashPushAndPrintAsTheReadmeSays) {
  const std::vector<Step> steps = readme_steps();
  std::vector<std::string> commands;
  for (const auto& step : steps) commands.push_back(step.command);
  // The walk the README promises; a step left out or added fails here first.
  ASSERT_EQ(commands, (std::vector<std::string>{"sign_in", "sync_now", "products", "cash_rounding",
                                                "charge", "sync_now", "recent_sales",
                                                "device_setting_set", "print_sale"}));

  std::string client_ref;
  int syncs = 0;
  for (const auto& step : steps) {
    std::string args = step.args.empty() ? "{}" : step.args;
    replace_all(args, "http://127.0.0.1:8787/v1", cloud_.base_url());
    replace_all(args, "<printer port>", std::to_string(printer_.port()));
    replace_all(args, "<client_ref>", client_ref);
    SCOPED_TRACE(step.command + " " + args);
    ASSERT_TRUE(json::accept(args)) << "not JSON";

    const auto answer = call(step.command, args);
    ASSERT_TRUE(answer.ok) << answer.text;
    const json value = json::parse(answer.text);

    if (step.command == "sign_in") {
      EXPECT_TRUE(value["signed_in"].get<bool>());
      EXPECT_EQ(value["business"]["name"], "Corner Shop");
      EXPECT_FALSE(shell_.events_named("session").empty());
    } else if (step.command == "sync_now" && ++syncs == 1) {
      EXPECT_TRUE(value["pulled"].get<bool>());
      EXPECT_TRUE(value["error"].is_null()) << value;
    } else if (step.command == "products") {
      EXPECT_EQ(value.size(), 4u);
    } else if (step.command == "cash_rounding") {
      EXPECT_EQ(value, 100);
    } else if (step.command == "charge") {
      EXPECT_EQ(value["provisional_no"], "P-0001");
      EXPECT_EQ(value["total_minor"], 7488);
      EXPECT_EQ(value["lines"][1]["line_total_minor"], 3488);
      EXPECT_EQ(value["rounding_minor"], 12);
      EXPECT_EQ(value["change_minor"], 2500);
      EXPECT_EQ(value["status"], "queued");
      client_ref = value["client_ref"].get<std::string>();
    } else if (step.command == "sync_now") {
      EXPECT_EQ(value["push"]["pushed"], 1);
      EXPECT_TRUE(value["error"].is_null()) << value;
    } else if (step.command == "recent_sales") {
      ASSERT_EQ(value.size(), 1u);
      EXPECT_EQ(value[0]["client_ref"], client_ref);
      EXPECT_EQ(value[0]["status"], "synced");
      EXPECT_EQ(value[0]["receipt_no"], "R-0001");
    }
  }

  // The fake booked the sale once, under its reference.
  int booked = 0;
  for (const auto& request : cloud_.requests()) {
    if (request.method == "POST" && request.path == "/pos/sales") {
      ++booked;
      EXPECT_EQ(request.header("Idempotency-Key").value_or(""), client_ref);
    }
  }
  EXPECT_EQ(booked, 1);
  // The receipt reached the printer, with both lines on it.
  ASSERT_TRUE(printer_.wait_for_jobs(1, std::chrono::seconds(10)));
  const auto jobs = printer_.jobs();
  ASSERT_EQ(jobs.size(), 1u);
  const std::string& bytes = jobs[0];
  EXPECT_NE(bytes.find("Bread loaf"), std::string::npos);
  EXPECT_NE(bytes.find("Sugar (loose)"), std::string::npos);
  EXPECT_NE(bytes.find("R-0001"), std::string::npos);
}

}  // namespace
}  // namespace qzt
