/*
 * Tests the sign-in deep links. read_login_deep_link picks the login code and an optional
 * completion out of a parsed link of the app's scheme. deep_link_urls filters command-line
 * arguments down to links of that scheme.
 */
#include "client/signin/deep_links.h"

#include <gtest/gtest.h>

namespace zvk {
namespace {

TEST(LoginDeepLink, ReadsEveryLinkForm) {
  struct Case {
    const char* link;
    std::optional<LoginDeepLink> want;
  };
  // The host must be desktop-login exactly, or other with a desktop-login path. The code comes
  // from the code query value, or from the one path segment after desktop-login when that value is
  // empty or absent. Values are trimmed and empty ones count as absent, the first of repeated keys
  // wins, and a path code keeps its escapes.
  const Case cases[] = {
      {"zvk-quorvel://desktop-login?code=C&completion=T", LoginDeepLink{"C", "T"}},
      {"zvk-quorvel://desktop-login/C?completion=T", LoginDeepLink{"C", "T"}},
      {"zvk-quorvel:///desktop-login/C?completion=T", LoginDeepLink{"C", "T"}},
      {"zvk-quorvel://desktop-login/C/?completion=T", LoginDeepLink{"C", "T"}},
      {"zvk-quorvel://other/desktop-login?code=C", LoginDeepLink{"C", std::nullopt}},
      {"zvk-quorvel://other?code=C", std::nullopt},
      {"zvk-quorvel://Desktop-Login?code=C", std::nullopt},
      {"zvk-quorvel:///desktop-login", std::nullopt},
      {"zvk-quorvel://desktop-login", std::nullopt},
      {"zvk-quorvel://desktop-login/desktop-login", std::nullopt},
      {"zvk-quorvel:desktop-login?code=C", std::nullopt},
      {"zvk-quorvel://desktop-login?code=%20C+&completion=+T%09", LoginDeepLink{"C", "T"}},
      {"zvk-quorvel://desktop-login/P?code=&completion=T", LoginDeepLink{"P", "T"}},
      {"zvk-quorvel://desktop-login/P%20Q?code=+", LoginDeepLink{"P%20Q", std::nullopt}},
      {"zvk-quorvel://desktop-login?code=C&code=D&completion=T&completion=U", LoginDeepLink{"C", "T"}},
      {"zvk-quorvel://desktop-login?code=C&completion=", LoginDeepLink{"C", std::nullopt}},
      {"zvk-quorvel://desktop-login?&&code=C&&", LoginDeepLink{"C", std::nullopt}},
      {"https://desktop-login/?code=C", std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.link);
    ASSERT_TRUE(url.has_value()) << c.link;
    EXPECT_EQ(read_login_deep_link(*url), c.want) << c.link;
  }
}

TEST(DeepLinkUrls, KeepsTrimmedLinksOfTheSchemeInOrder) {
  auto urls =
      deep_link_urls({"/usr/bin/zvk-quorvel", "  zvk-quorvel://desktop-login?code=A \n", "--autostart",
                      "ZVK-QUORVEL://desktop-login?code=B", "https://example.com/", "not a url",
                      "zvk-quorvel:x", "\u3000zvk-quorvel://desktop-login?code=C\u00a0"});
  std::vector<std::string> texts;
  for (const auto& url : urls)
    texts.push_back(url.href());
  EXPECT_EQ(texts, (std::vector<std::string>{"zvk-quorvel://desktop-login?code=A",
                                             "zvk-quorvel://desktop-login?code=B", "zvk-quorvel:x",
                                             "zvk-quorvel://desktop-login?code=C"}));
}

}  // namespace
}  // namespace zvk
