#include "client/navigation/downloads.h"

#include <gtest/gtest.h>

#include "headless_app.h"

namespace zvk {
namespace {

using testing::HeadlessApp;

TEST(DownloadsTest, OnlyTheTopFrameAndTheAppsOriginsSaveFiles) {
  const NavigationPolicy policy = navigation_policy_for(std::string_view("https://app.example.com"),
                                                        std::string_view("https://api.example.com"));
  struct Case {
    std::string url;
    bool top_frame;
    bool want;
  };
  const Case cases[] = {
      {"https://app.example.com/dl/report.csv", false, true},
      {"https://api.example.com/statements/1", false, true},
      {"blob:https://app.example.com/5e2b", false, true},
      {"zvk://localhost/file.txt", false, true},
      {"https://evil.example.net/statement.pdf", false, false},
      {"http://app.example.com/dl", false, false},  // another scheme: another origin
      {"https://app.example.com:444/dl", false, false},
      {"blob:https://evil.example.net/5e2b", false, false},
      {"data:text/plain,evil", false, false},
      {"not a url", false, false},
      // The top frame shows only what the navigation policy lets it show.
      {"https://accounts.example.org/export", true, true},
      {"data:text/plain,x", true, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(may_download(policy, {c.url, c.top_frame}), c.want) << c.url << " top " << c.top_frame;
}

TEST(DownloadsTest, ARefusalIsSaidOnStandardErrorAndASavedDownloadIsAnnounced) {
  const NavigationPolicy policy =
      navigation_policy_for(std::string_view("https://app.example.com"), std::nullopt);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(handle_download(policy, {"https://evil.example.net/evil.sh", false}));
  EXPECT_TRUE(handle_download(policy, {"https://app.example.com/report.csv", false}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ZVK Quorvel refused a download that a frame of another site started: "
            "https://evil.example.net/evil.sh\n");

  HeadlessApp h;
  announce_download(h.app(), "/home/u/Downloads/report (1).csv");
  ASSERT_EQ(h.backend().notifications.size(), 1u);
  EXPECT_EQ(h.backend().notifications[0].title, "Download complete");
  EXPECT_EQ(h.backend().notifications[0].body, "Saved as /home/u/Downloads/report (1).csv");

  HeadlessApp failing;
  failing.backend().failures.notification = true;
  announce_download(failing.app(), "/home/u/Downloads/x");  // unavailable: nothing, and no failure
  EXPECT_TRUE(failing.backend().notifications.empty());
}

}  // namespace
}  // namespace zvk
