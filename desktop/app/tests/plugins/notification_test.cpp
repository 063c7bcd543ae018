// The notification plug-in over the notifier seam (the D-Bus notifier has
// its own test against a fake service on a private bus).
#include <gtest/gtest.h>

#include "plugin_fixture.h"

namespace qzt {
namespace {

class Notification : public testing::PluginFixture {};

TEST_F(Notification, PermissionFollowsTheServiceAndNotifySendsTitleAndBody) {
  EXPECT_EQ(call("plugin:notification|is_permission_granted").text, "true");
  EXPECT_EQ(call("plugin:notification|request_permission").text, "\"granted\"");
  EXPECT_EQ(call("plugin:notification|notify", R"({"title":"Synced","body":"3 sales sent"})").text,
            "null");
  EXPECT_EQ(call("plugin:notification|notify", R"({"title":"Only a title"})").text, "null");
  EXPECT_EQ(notifier_->shown(), (std::vector<std::pair<std::string, std::string>>{
                                    {"Synced", "3 sales sent"}, {"Only a title", ""}}));

  notifier_->set_available(false);
  EXPECT_EQ(call("plugin:notification|is_permission_granted").text, "false");
  EXPECT_EQ(call("plugin:notification|request_permission").text, "\"denied\"");
  Answer answer = call("plugin:notification|notify", R"({"title":"x"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(
      answer.text,
      "Couldn't show the notification: no notification service is running on the session bus");
}

}  // namespace
}  // namespace qzt
