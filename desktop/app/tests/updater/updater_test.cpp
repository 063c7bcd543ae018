// The updater against the fake cloud server: a manifest and packages signed
// in the test by the minisign program, checked, downloaded and installed
// over a program file of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "../plugins/plugin_fixture.h"
#include "app/plugins/updater_plugin.h"
#include "fake_cloud.h"
#include "text/base64.h"
#include "update/install.h"
#include "update/minisign_tool.h"

namespace qzt {
namespace {

using fake::Reply;

constexpr char kPackagePath[] = "/downloads/desktop/qzt-desktop-2.1.0";

class Updater : public testing::PluginFixture {
 protected:
  // The updater is configured with the first key only. The second makes signatures that are well
  // formed but come from the wrong key.
  Updater() : key_(tmp_.path() / "key"), other_key_(tmp_.path() / "other-key") {
    bin_ = tmp_.path() / "bin";
    std::filesystem::create_directories(bin_);
    program_ = bin_ / "qzt-desktop";
    // The program's file and folder belong to the running user, who is not
    // root; as root the test gives them to another user and acts as that one.
    user_ = ::geteuid() == 0 ? 4242 : ::geteuid();
    if (::geteuid() == 0) {
      // A group of -1 leaves the group as it is.
      EXPECT_EQ(::chown(bin_.c_str(), user_, static_cast<gid_t>(-1)), 0);
    }
    reset_program();
    // The origin is given with a slash at its end, and the manifest must still be asked for at
    // /downloads/desktop/update.json.
    settings_.updater.endpoint = cloud_.origin() + "/";
    settings_.updater.public_key = key_.config_value();
    settings_.updater.current_version = "2.0.6";
    settings_.updater.target = "linux-x86_64";
    settings_.updater.program = program_;
    settings_.updater.user = user_;
    // The cap is 1048576 bytes, well above the test package of 200017.
    settings_.updater.max_bytes = 1 << 20;
  }

  // Puts the old program back with its mode and owner. Tests that install in a loop need it each
  // round, because an install that worked has replaced the file.
  void reset_program() {
    test::spill(program_, "old program");
    ::chmod(program_.c_str(), 0755);
    if (::geteuid() == 0) {
      EXPECT_EQ(::chown(program_.c_str(), user_, static_cast<gid_t>(-1)), 0);
    }
  }

  // Publishes `version` with a package entry for the target.
  void publish(const std::string& version, const std::string& signature, std::string url = "") {
    // An empty address stands for the package on the fake server.
    if (url.empty()) url = cloud_.site_url(kPackagePath);
    // The signature goes into the manifest as base64. The Windows entry holds values that could
    // not be installed, so a test would notice if the wrong platform's entry were taken.
    cloud_.publish_update(
        nlohmann::json{{"version", version},
                       {"notes", "Faster sync."},
                       {"platforms",
                        {{"linux-x86_64", {{"url", url}, {"signature", base64_encode(signature)}}},
                         {"windows-x86_64",
                          {{"url", "https://quorvel.example/setup.exe"}, {"signature", "x"}}}}}});
  }

  Answer check() { return call("plugin:updater|check"); }
  // Takes no version or address: it installs what the last check found, so check() has to come
  // first.
  Answer install() { return call("plugin:updater|download_and_install"); }

  // The literal is split after \x7f because a hex escape takes in all the hex digits that follow,
  // and the E of ELF is one. The length is 1 + 16 + 200000 = 200017 bytes.
  const std::string package_ =
      "\x7f"
      "ELF new program " +
      std::string(200000, '\x5a');
  fake::FakeCloud cloud_;
  test::MinisignKey key_;
  test::MinisignKey other_key_;
  std::filesystem::path bin_;
  std::filesystem::path program_;
  uid_t user_ = 0;
};

TEST_F(Updater, OnlyANewerVersionForThisTargetIsOffered) {
  // A pre-release comes before its release: 2.0.7-rc.1 is newer than the running 2.0.6, but
  // 2.0.6-rc.9 is older. 1.99.99 is older too, because the first number decides.
  const std::pair<std::string, std::string> cases[] = {
      {"2.1.0", R"({"version":"2.1.0","current_version":"2.0.6"})"},
      {"2.0.7-rc.1", R"({"version":"2.0.7-rc.1","current_version":"2.0.6"})"},
      {"2.0.6", "null"},
      {"2.0.6-rc.9", "null"},
      {"2.0.5", "null"},
      {"1.99.99", "null"},
  };
  for (const auto& [version, answer] : cases) {
    // "sig" is no real signature, yet the update is offered: signatures are judged at install, not
    // at the check.
    publish(version, "sig");
    EXPECT_EQ(check().text, answer) << version;
  }
  // A manifest without this target offers nothing.
  cloud_.publish_update(nlohmann::json{
      {"version", "9.0.0"},
      {"platforms", {{"windows-x86_64", {{"url", "https://x/y"}, {"signature", "s"}}}}}});
  // The version is newer, but having no entry for this target counts as no update and not as an
  // error.
  EXPECT_EQ(check().text, "null");
  auto asked = cloud_.requests();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().path, "/downloads/desktop/update.json");
}

TEST_F(Updater, ACheckThatFailsSaysWhy) {
  struct Case {
    // Without a value no manifest is published, and the server answers 404.
    std::optional<nlohmann::json> manifest;
    const char* text;
  };
  const Case cases[] = {
      {std::nullopt, "Couldn't check for updates: the server answered HTTP 404"},
      {nlohmann::json{{"version", "2.1"}, {"platforms", nlohmann::json::object()}},
       "Couldn't check for updates: the release manifest is not valid: its version is not of the "
       "form 1.2.3"},
      {nlohmann::json{{"version", "2.1.0"},
                      {"platforms", {{"linux-x86_64", {{"url", "https://x/y"}}}}}},
       "Couldn't check for updates: the release manifest's entry for linux-x86_64 is not valid: "
       "missing field `signature`"},
  };
  for (const Case& c : cases) {
    cloud_.publish_update(c.manifest);
    Answer answer = check();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.text);
  }
  // An empty 204 answer means that there is no update, unlike the 404 above, which is an error.
  cloud_.route_site("GET", "/downloads/desktop/update.json",
                    [](const fake::Request&) { return Reply::empty(204); });
  EXPECT_EQ(check().text, "null");
  settings_.updater.endpoint = "http://quorvel.example";
  // Drops the application made with the old settings, so the next check works with the changed
  // endpoint.
  app_.reset();
  Answer plain = check();
  EXPECT_EQ(plain.text, "Couldn't check for updates: updates are downloaded only over https");
}

TEST_F(Updater, AVerifiedPackageReplacesTheProgramWithProgress) {
  // Minisign signs either a hash of the file or, in the legacy form, the file itself. Both must be
  // accepted.
  for (bool legacy : {false, true}) {
    reset_program();
    shell_.clear_log();
    cloud_.publish_download(kPackagePath, package_);
    publish("2.1.0", key_.sign(package_, legacy));
    ASSERT_TRUE(check().ok);
    Answer answer = install();
    ASSERT_TRUE(answer.ok) << (legacy ? "legacy: " : "pre-hashed: ") << answer.text;
    EXPECT_EQ(answer.text, "null");
    EXPECT_EQ(test::slurp(program_), package_);
    struct stat info {};
    ASSERT_EQ(::stat(program_.c_str(), &info), 0);
    // The mask takes in the set-user, set-group and sticky bits, so none of them may be set on the
    // new program.
    EXPECT_EQ(info.st_mode & 07777, 0755u);

    auto events = shell_.events_named(plugins::kUpdateProgressEvent);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().target, "main");
    // Bounds the number of progress events for the 200017 bytes. Whatever is left out in between,
    // the last event has to report the full size.
    EXPECT_LE(events.size(), 110u);
    auto last = nlohmann::json::parse(events.back().payload_json);
    EXPECT_EQ(last, (nlohmann::json{{"downloaded", package_.size()}, {"total", package_.size()}}));
    // The update is used up.
    EXPECT_EQ(install().text, "Check for an update first.");
  }
}

TEST_F(Updater, WhatIsNotVerifiedChangesNothing) {
  std::string flipped = package_;
  // Changes one bit, 0x5a to 0x5e, and keeps the length, so only the signature check can notice
  // it.
  flipped[1000] = static_cast<char>(flipped[1000] ^ 0x04);
  const std::string good = key_.sign(package_);
  // `serve` replaces the good download for cases that need another answer, an empty `url` means
  // the fake server's package, and `text` is only the beginning of the expected message.
  struct Case {
    const char* name;
    std::string signature;
    std::function<void()> serve;
    std::string url;
    const char* text;
  };
  const Case cases[] = {
      {"another key",
       other_key_.sign(package_),
       {},
       "",
       "The update's signature is wrong: it was made with another key; nothing was installed."},
      {"a flipped byte", good, [&] { cloud_.publish_download(kPackagePath, flipped); }, "",
       "The update's signature is wrong: it does not match the downloaded package; nothing was "
       "installed."},
      {"a cut-short download", good,
       [&] {
         // The header promises 200017 bytes but only 5000 follow, so the transfer ends early. The
         // reason after the colon is left out of the expected text.
         cloud_.route_site("GET", kPackagePath, [this](const fake::Request&) {
           return Reply::bytes(
               "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(package_.size()) +
               "\r\n\r\n" + package_.substr(0, 5000));
         });
       },
       "", "Couldn't download the update: "},
      {"no signature", "", {}, "", "The update has no signature; nothing was installed."},
      {"a cut-short signature",
       good.substr(0, good.size() / 2),
       {},
       "",
       "The update's signature is damaged: it does not have the four lines of a minisign "
       "signature; nothing was installed."},
      {"a package above the size cap", good,
       [&] { cloud_.publish_download(kPackagePath, std::string((1 << 20) + 1, 'x')); }, "",
       "Couldn't download the update: the answer is larger than 1048576 bytes; nothing was "
       "installed."},
      {"a package over plain http",
       good,
       {},
       "http://quorvel.example/qzt-desktop",
       "Couldn't download the update: updates are downloaded only over https; nothing was "
       "installed."},
  };
  for (const Case& c : cases) {
    reset_program();
    // The good package is published first, so that `serve` can then override it.
    cloud_.publish_download(kPackagePath, package_);
    if (c.serve) c.serve();
    publish("2.1.0", c.signature, c.url);
    // The check succeeds in each case, so it is the install that has to refuse.
    ASSERT_TRUE(check().ok) << c.name;
    Answer answer = install();
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_TRUE(answer.text.starts_with(c.text)) << c.name << ": " << answer.text;
    EXPECT_EQ(test::slurp(program_), "old program") << c.name;
    // The folder holds nothing but the old program, so no partial download stays beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(bin_),
                            std::filesystem::directory_iterator()),
              1)
        << c.name;
  }
}

TEST_F(Updater, ACopyThatTheUserDoesNotOwnIsLeftToThePackageManager) {
  cloud_.publish_download(kPackagePath, package_);
  publish("2.1.0", key_.sign(package_));
  // The program file belongs to `user_`, which is not root, so acting as user 0 makes it someone
  // else's file.
  settings_.updater.user = 0;  // root
  // The update is still offered; only the install is refused.
  ASSERT_TRUE(check().ok);
  EXPECT_EQ(install().text, update::kPackageManagerText);
  EXPECT_EQ(test::slurp(program_), "old program");
  // Nothing was downloaded for it.
  for (const auto& r : cloud_.requests()) EXPECT_NE(r.path, kPackagePath);
}

TEST_F(Updater, DownloadingWithoutACheckIsRefused) {
  // The same answer as after an update has been used up.
  EXPECT_EQ(install().text, "Check for an update first.");
}

}  // namespace
}  // namespace qzt
