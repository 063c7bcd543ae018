// The README's walk through a sale by hand, run as written: its `dev-page`
// lines, read from the README, called one by one through the commands
// against the fake cloud's sample shop and the fake printer, with the
// addresses, the export's path and the references answered before (the
// charge's, the held ticket's) put in where the README names them, each in
// a block after the one that answers it. Each answer is checked for what the
// README says it shows, and what the walk leaves in /tmp for the removal
// steps to name.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fake_cloud.h"
#include "fake_printer.h"
#include "sample_shop.h"
#include "support/readme.h"
#include "support/session_fixture.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

using fake::FakeCloud;
using fake::FakePrinter;
using nlohmann::json;

struct Step {
  std::string command;
  std::string args;  // the JSON text after the name; empty: {}
  int block = 0;     // which ```dev-page block it is in, counted from 0
};

// Every line of the README's ```dev-page blocks, in order.
std::vector<Step> readme_steps() {
  std::vector<Step> steps;
  std::istringstream text(testing::readme_text());
  std::string line;
  bool in_block = false;
  int blocks = 0;
  while (std::getline(text, line)) {
    const std::size_t indent = line.find_first_not_of(' ');
    const std::string trimmed = indent == std::string::npos ? "" : line.substr(indent);
    if (trimmed.starts_with("```")) {
      if (in_block) ++blocks;
      in_block = !in_block && trimmed == "```dev-page";
      continue;
    }
    if (!in_block || trimmed.empty()) continue;
    const std::size_t space = trimmed.find(' ');
    steps.push_back(space == std::string::npos
                        ? Step{trimmed, "", blocks}
                        : Step{trimmed.substr(0, space), trimmed.substr(space + 1), blocks});
  }
  return steps;
}

// The README's lines from the one that begins with `first` up to the next
// heading of its level or above (none: to the end).
std::string readme_section(std::string_view first) {
  std::istringstream text(testing::readme_text());
  std::string section;
  bool in = false;
  for (std::string line; std::getline(text, line);) {
    if (in && line.starts_with("## ")) break;
    if (line.starts_with(first)) in = true;
    if (in) section += line + "\n";
  }
  return section;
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

  // The answer of `event` sent last, parsed; null when none was sent.
  json last_event(std::string_view event) const {
    const auto events = shell_.events_named(event);
    return events.empty() ? json() : json::parse(events.back().payload_json);
  }

  FakeCloud cloud_;
  FakePrinter printer_;
  qzt::test::TempDir exports_;
};

TEST_F(ReadmeWalk, ASaleFromSignInToSignOutGoesAsTheReadmeSays) {
  const std::vector<Step> steps = readme_steps();
  std::vector<std::string> commands;
  for (const auto& step : steps) commands.push_back(step.command);
  // The walk the README promises; a step left out or added fails here first.
  ASSERT_EQ(commands,
            (std::vector<std::string>{
                "sign_in", "sync_now", "products", "cash_rounding", "charge", "sync_now",
                "recent_sales", "device_setting_set", "print_sale", "hold_save", "hold_take",
                "holds", "sale_return", "backup_run_now", "backup_export_sql",
                "print_shift_report", "sign_out"}));

  const std::string export_path = (exports_.path() / "qzt-export.sql").string();
  std::string client_ref;
  std::string hold_id;
  // The block whose answer gives each reference: a line that needs it comes
  // in a later block, so that pasting a block whole never sends the
  // placeholder itself.
  std::map<std::string, int> answered_in;
  int syncs = 0;
  for (const auto& step : steps) {
    for (const char* placeholder : {"<client_ref>", "<hold id>"}) {
      if (step.args.find(placeholder) == std::string::npos) continue;
      EXPECT_TRUE(answered_in.contains(placeholder) && answered_in[placeholder] < step.block)
          << step.command << " needs " << placeholder << " from an answer of an earlier block";
    }
    std::string args = step.args.empty() ? "{}" : step.args;
    replace_all(args, "http://127.0.0.1:8787/v1", cloud_.base_url());
    replace_all(args, "<printer port>", std::to_string(printer_.port()));
    replace_all(args, "<client_ref>", client_ref);
    replace_all(args, "<hold id>", hold_id);
    replace_all(args, "/tmp/qzt-export.sql", export_path);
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
      answered_in["<client_ref>"] = step.block;
    } else if (step.command == "sync_now") {
      EXPECT_EQ(value["push"]["pushed"], 1);
      EXPECT_TRUE(value["error"].is_null()) << value;
    } else if (step.command == "recent_sales") {
      ASSERT_EQ(value.size(), 1u);
      EXPECT_EQ(value[0]["client_ref"], client_ref);
      EXPECT_EQ(value[0]["status"], "synced");
      EXPECT_EQ(value[0]["receipt_no"], "R-0001");
    } else if (step.command == "hold_save") {
      EXPECT_TRUE(value["id"].get<std::string>().starts_with("hold-")) << value;
      EXPECT_EQ(value["label"], "Table 4");
      EXPECT_EQ(value["total_minor"], 7000);
      EXPECT_EQ(value["currency"], "UGX");
      hold_id = value["id"].get<std::string>();
      answered_in["<hold id>"] = step.block;
    } else if (step.command == "hold_take") {
      EXPECT_EQ(value["id"], hold_id);
      EXPECT_EQ(value["lines"].size(), 2u);
    } else if (step.command == "holds") {
      EXPECT_EQ(value, json::array());
    } else if (step.command == "sale_return") {
      EXPECT_EQ(value["client_ref"], client_ref);
      EXPECT_EQ(value["status"], "synced");
      EXPECT_EQ(value["receipt_no"], "R-0001");
      EXPECT_EQ(value["return_reason"], "damaged");
      EXPECT_TRUE(value["returned_at"].is_string()) << value;
    } else if (step.command == "backup_run_now") {
      EXPECT_TRUE(value["live_path"].get<std::string>().find("sql_backups") != std::string::npos)
          << value;
      EXPECT_EQ(value["counts"]["products"], 4);
      EXPECT_EQ(value["counts"]["sales"], 1);
      EXPECT_EQ(value["counts"]["held_sales"], 0);
      EXPECT_EQ(last_event("qzt:sql-backup"), value);
    } else if (step.command == "backup_export_sql") {
      EXPECT_EQ(value["path"], export_path);
      EXPECT_EQ(value["activity_folder"], "SQL Backups");
      EXPECT_GT(value["bytes"].get<int64_t>(), 0);
      EXPECT_EQ(last_event("qzt:file-saved"), value);
    } else if (step.command == "print_shift_report") {
      EXPECT_TRUE(value.is_null()) << value;
      const json filed = last_event("qzt:file-saved");
      EXPECT_TRUE(filed["filename"].get<std::string>().starts_with("x-report-")) << filed;
      EXPECT_TRUE(filed["filename"].get<std::string>().ends_with(".html")) << filed;
      EXPECT_EQ(filed["activity_folder"], "Shift Reports");
    } else if (step.command == "sign_out") {
      EXPECT_TRUE(value.is_null()) << value;
      EXPECT_FALSE(last_event("session")["signed_in"].get<bool>());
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
  // The cloud took the return once, with its reason.
  const auto returns = cloud_.sale_returns();
  ASSERT_EQ(returns.size(), 1u);
  EXPECT_EQ(returns[0].reason, "damaged");
  // The receipt reached the printer, with both lines on it, then the X report.
  ASSERT_TRUE(printer_.wait_for_jobs(2, std::chrono::seconds(10)));
  const auto jobs = printer_.jobs();
  ASSERT_EQ(jobs.size(), 2u);
  const std::string& receipt = jobs[0];
  EXPECT_NE(receipt.find("Bread loaf"), std::string::npos);
  EXPECT_NE(receipt.find("Sugar (loose)"), std::string::npos);
  EXPECT_NE(receipt.find("R-0001"), std::string::npos);
  const std::string& report = jobs[1];
  for (const char* text : {"X REPORT", "Corner Shop", "Returned x1", "EXPECTED CASH"}) {
    EXPECT_NE(report.find(text), std::string::npos) << text;
  }
}

// What the walk leaves in /tmp (its export, the fake printer's folder) is
// named where the README says how to remove everything.
TEST(ReadmeRemoval, NamesWhatTheWalkLeavesInTheTemporaryFolder) {
  const std::string walk = readme_section("## Trying a sale by hand");
  const std::string start = readme_section("## Start here");
  const std::size_t removal = start.find("To remove everything");
  ASSERT_NE(removal, std::string::npos);
  const std::size_t open = start.find("```\n", removal);
  const std::size_t close = start.find("```", open + 4);
  ASSERT_NE(close, std::string::npos);
  const std::string steps = start.substr(open, close - open);
  const std::regex left(R"(/tmp/qzt-[A-Za-z0-9._-]*[A-Za-z0-9])");
  std::set<std::string> paths;
  for (auto it = std::sregex_iterator(walk.begin(), walk.end(), left);
       it != std::sregex_iterator(); ++it) {
    paths.insert(it->str());
  }
  EXPECT_EQ(paths, (std::set<std::string>{"/tmp/qzt-export.sql", "/tmp/qzt-printer"}));
  for (const auto& path : paths) {
    EXPECT_NE(steps.find(path), std::string::npos) << path << " is not in:\n" << steps;
  }
}

}  // namespace
}  // namespace qzt
