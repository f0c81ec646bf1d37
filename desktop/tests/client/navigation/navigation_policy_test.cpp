#include "client/navigation/navigation_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace zvk {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;

constexpr const char* kApp = "https://app.example.test";
constexpr const char* kApi = "https://api.example.test";
constexpr const char* kPay = "https://checkout.quorvelpay.com";

NavigationPolicy test_policy() {
  return navigation_policy_for(std::string_view(kApp), std::string_view(kApi));
}

const char* name_of(NavigationDecision d) {
  switch (d) {
    case NavigationDecision::Show:
      return "Show";
    case NavigationDecision::OpenOutside:
      return "OpenOutside";
    case NavigationDecision::Block:
      return "Block";
  }
  return "?";
}

// One step of a sequence: the URL at `at` seconds on the manual clock, what it decides and whether the
// sign-in window is open afterwards.
struct Step {
  std::string url;
  std::chrono::seconds at;
  NavigationDecision want;
  bool open_after;
};

struct Sequence {
  const char* name;
  std::vector<Step> steps;
};

TEST(ClassifyNavigationTest, SequencesOnAManualClock) {
  using D = NavigationDecision;
  const std::string app = kApp, api = kApi, pay = kPay;
  const Sequence sequences[] = {
      {"sign-in: start opens, foreign https shows, http goes outside, the app closes it",
       {{app + "/trade", 0s, D::Show, false},
        {"https://other.test/page", 1s, D::OpenOutside, false},
        {api + "/auth/google/start?x=1", 2s, D::Show, true},
        {"https://other.test/consent", 3s, D::Show, true},
        {"http://other.test/plain", 4s, D::OpenOutside, true},
        {"mailto:help@other.test", 5s, D::OpenOutside, true},
        {app + "/trade", 6s, D::Show, false},
        {"https://other.test/page", 7s, D::OpenOutside, false}}},
      {"599 seconds still open, 600 closed",
       {{api + "/auth/google/start", 0s, D::Show, true},
        {"https://other.test/a", 599s, D::Show, true},
        {"https://other.test/b", 600s, D::OpenOutside, false},
        {"https://other.test/c", 601s, D::OpenOutside, false}}},
      {"reopening restarts the 600 seconds",
       {{api + "/auth/google/start", 0s, D::Show, true},
        {api + "/auth/google/start#again", 500s, D::Show, true},
        {"https://other.test/a", 1099s, D::Show, true},
        {"https://other.test/a", 1100s, D::OpenOutside, false}}},
      {"only the exact start path on the API origin opens it",
       {{api + "/auth/google/start/", 0s, D::Show, false},
        {"https://other.test/a", 1s, D::OpenOutside, false},
        {"http://api.example.test/auth/google/start", 2s, D::OpenOutside, false},
        {"https://other.test/a", 3s, D::OpenOutside, false},
        {"https://api.example.test:443/auth/google/start?y", 4s, D::Show, true}}},
      {"credentials on the app origin are blocked and still close the window",
       {{api + "/auth/google/start", 0s, D::Show, true},
        {"https://user:pw@app.example.test/trade", 1s, D::Block, false},
        {"https://other.test/a", 2s, D::OpenOutside, false}}},
      {"the checkout shows with or without the window and leaves it open",
       {{pay + "/pay", 0s, D::Show, false},
        {api + "/auth/google/start", 1s, D::Show, true},
        {pay + "/pay?order=1", 2s, D::Show, true},
        {"https://other.test/a", 3s, D::Show, true}}},
      {"a shell-local page closes the window",
       {{api + "/auth/google/start", 0s, D::Show, true},
        {"zvk://localhost/index.html", 1s, D::Show, false},
        {"https://other.test/a", 2s, D::OpenOutside, false}}},
  };
  auto policy = test_policy();
  for (const auto& sequence : sequences) {
    std::optional<MonotonicInstant> time;
    const MonotonicInstant start{std::chrono::hours(5)};
    for (const auto& step : sequence.steps) {
      auto url = Url::parse(step.url);
      ASSERT_TRUE(url) << step.url;
      auto got = classify_navigation(policy, time, *url, start + step.at);
      EXPECT_EQ(got.decision, step.want)
          << sequence.name << ": " << step.url << " gave " << name_of(got.decision);
      EXPECT_EQ(got.sign_in_time.has_value(), step.open_after) << sequence.name << ": " << step.url;
      time = got.sign_in_time;
    }
  }
}

TEST(ClassifyNavigationTest, SchemeRows) {
  using D = NavigationDecision;
  struct Case {
    const char* url;
    D want;
  };
  const Case cases[] = {
      {"mailto:someone@example.com", D::OpenOutside},
      {"about:blank", D::Show},
      {"about:srcdoc", D::Show},
      {"about:config", D::Block},
      {"about:blank?x#y", D::Show},
      {"blob:https://app.example.test/6f1c", D::Show},
      {"blob:https://api.example.test/6f1c", D::Show},
      {"blob:https://checkout.quorvelpay.com/6f1c", D::Show},
      {"blob:https://other.test/6f1c", D::Block},
      {"blob:zvk://localhost/6f1c", D::Block},  // the inner URL must be http or https
      {"blob:nonsense", D::Block},
      {"data:text/html,<p>hi</p>", D::Block},
      {"file:///etc/passwd", D::Block},
      {"javascript:alert(1)", D::Block},
      {"ftp://other.test/file", D::Block},
      {"zvk://localhost/index.html", D::Show},
      {"zvk://LOCALHOST/index.html", D::Block},  // an opaque host keeps its case: not the local host
      {"zvk://other/index.html", D::Block},
      {"zvk:index.html", D::Block},
      {"https://app.example.test:443/trade", D::Show},
      {"https://APP.example.test/trade", D::Show},
      {"http://app.example.test/trade", D::OpenOutside},  // another scheme, another origin
      {"https://app.example.test:8443/trade", D::OpenOutside},
      {"https://app.example.test.evil.test/", D::OpenOutside},
      {"https://user@app.example.test/", D::Block},
      {"https://other.test/page", D::OpenOutside},
      {"http://127.0.0.1:9/", D::OpenOutside},
  };
  auto policy = test_policy();
  const MonotonicInstant now{std::chrono::hours(1)};
  for (const auto& c : cases) {
    auto url = Url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    auto got = classify_navigation(policy, std::nullopt, *url, now);
    EXPECT_EQ(got.decision, c.want) << c.url << " gave " << name_of(got.decision);
    EXPECT_FALSE(got.sign_in_time) << c.url;
  }
}

TEST(ClassifyNavigationTest, AStoredTimeLaterThanNowCountsAsNoTimePassed) {
  auto policy = test_policy();
  auto url = *Url::parse("https://other.test/a");
  const MonotonicInstant now{std::chrono::hours(1)};
  auto later = now + 3600s;
  auto got = classify_navigation(policy, later, url, now);
  EXPECT_EQ(got.decision, NavigationDecision::Show);
  EXPECT_EQ(got.sign_in_time, later);
}

TEST(BuildNavigationPolicyTest, OriginsFromTheEnvironment) {
  struct Case {
    std::optional<std::string> web, api;
    std::vector<std::string> want_origins;
    std::optional<std::string> want_start;
  };
  const Case cases[] = {
      {std::nullopt,
       std::nullopt,
       {"https://app.zvkquorvel.com", "https://api.zvkquorvel.com"},
       "https://api.zvkquorvel.com/auth/google/start"},
      {"http://127.0.0.1:14320/",
       std::nullopt,
       {"http://127.0.0.1:14320", "http://127.0.0.1:14320"},
       "http://127.0.0.1:14320/auth/google/start"},
      {"https://host.test/base",
       "https://id.test/v1///",
       {"https://host.test", "https://id.test"},
       "https://id.test/v1/auth/google/start"},
      {"ftp://host.test", std::nullopt, {}, std::nullopt},  // no web origin: only local pages and checkout
      {"https://host.test", "not a url", {"https://host.test"}, std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("ZVK_DESKTOP_WEB_URL", c.web).set("ZVK_DESKTOP_API_URL", c.api);
    auto policy = build_navigation_policy();
    std::vector<std::string> origins;
    for (const auto& o : policy.app_origins)
      origins.push_back(o.serialize());
    EXPECT_EQ(origins, c.want_origins) << c.web.value_or("<unset>");
    ASSERT_EQ(policy.checkout_origins.size(), 1u);
    EXPECT_EQ(policy.checkout_origins[0].serialize(), kPay);
    EXPECT_EQ(policy.sign_in_start_url ? std::optional(policy.sign_in_start_url->href()) : std::nullopt,
              c.want_start)
        << c.web.value_or("<unset>");
  }
}

TEST(BuildNavigationPolicyTest, WithoutAWebOriginOnlyLocalPagesAndTheCheckoutStay) {
  ScopedEnv env;
  env.set("ZVK_DESKTOP_WEB_URL", "ftp://host.test").set("ZVK_DESKTOP_API_URL", std::nullopt);
  auto policy = build_navigation_policy();
  const MonotonicInstant now{std::chrono::hours(1)};
  auto decide = [&](const char* url) {
    return classify_navigation(policy, std::nullopt, *Url::parse(url), now);
  };
  EXPECT_EQ(decide("zvk://localhost/index.html").decision, NavigationDecision::Show);
  EXPECT_EQ(decide("https://checkout.quorvelpay.com/pay").decision, NavigationDecision::Show);
  EXPECT_EQ(decide("https://app.zvkquorvel.com/trade").decision, NavigationDecision::OpenOutside);
}

}  // namespace
}  // namespace zvk
