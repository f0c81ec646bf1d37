#include "client/links/external_links.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "headless_app.h"
#include "support/scoped_env.h"
#include "support/test_dir.h"

namespace zvk {
namespace {

using testing::HeadlessApp;
using testing::ScopedEnv;

TEST(ValidateExternalUrlTest, MailtoAndHttpWithAHostAndNoCredentialsPass) {
  const std::string kScheme = "Desktop external URLs must use HTTP, HTTPS, or mailto";
  const std::string kCredentials = "Desktop external URLs must not include credentials";
  struct Case {
    const char* url;
    std::optional<std::string> want_error;
  };
  const Case cases[] = {
      {"mailto:someone@example.com", std::nullopt},
      {"mailto:", std::nullopt},
      {"https://example.com/a?b#c", std::nullopt},
      {"http://127.0.0.1:9/", std::nullopt},
      {"https://@example.com/", std::nullopt},  // empty credentials are dropped by the parser
      {"ftp://example.com/file", kScheme},
      {"file:///etc/passwd", kScheme},
      {"javascript:alert(1)", kScheme},
      {"zvk-quorvel://desktop-login", kScheme},
      {"http://user@example.com/", kCredentials},
      {"https://:secret@example.com/", kCredentials},
      {"https://user:secret@example.com/", kCredentials},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    Status done = validate_external_url(*url);
    if (c.want_error) {
      ASSERT_FALSE(done) << c.url;
      EXPECT_EQ(done.error().sentence(), *c.want_error) << c.url;
    } else {
      EXPECT_TRUE(done) << c.url << ": " << done.error().sentence();
    }
  }
}

// A folder with a stand-in for the desktop's URL handler command: it writes its arguments to a FIFO that
// the test reads, so the test waits for the event instead of a time.
class FallbackFolder {
 public:
  FallbackFolder() {
    fifo_ = dir_ / "opened";
    EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_directories(dir_ / "empty");
    const auto script = dir_ / "bin" / std::string(kBrowserFallbackProgram);
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$@\" > \"" << fifo_.string() << "\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    reader_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~FallbackFolder() {
    if (reader_ >= 0) ::close(reader_);
  }
  std::string bin() const { return (dir_ / "bin").string(); }
  std::string empty() const { return (dir_ / "empty").string(); }

  // What the stand-in was given, once it has written and closed the FIFO (at most 10 s).
  std::string wait_for_arguments() {
    std::string out;
    while (true) {
      pollfd p{reader_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return out + "<timed out>";
      char buffer[512];
      ssize_t n = ::read(reader_, buffer, sizeof buffer);
      if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) return out;  // the writer closed
      if (errno != EAGAIN && errno != EINTR) return out + "<read failed>";
    }
  }

 private:
  test::TestDir folder_;
  std::filesystem::path dir_ = folder_.path();
  std::filesystem::path fifo_;
  int reader_ = -1;
};

TEST(OpenInBrowserTest, TheOpenerIsAskedFirst) {
  HeadlessApp h;
  ASSERT_TRUE(open_in_browser(h.app(), "https://example.com/x", kDesktopLinkLabel));
  EXPECT_EQ(h.backend().opened_urls, std::vector<std::string>{"https://example.com/x"});
}

TEST(OpenInBrowserTest, WhenTheOpenerFailsTheFallbackIsStartedWithTheUrlAsItsArgument) {
  HeadlessApp h;
  FallbackFolder folder;
  ScopedEnv env;
  env.set("PATH", folder.bin());
  h.backend().failures.opener = true;
  Status done = open_in_browser(h.app(), "https://example.com/a b?c=$HOME;x", kDesktopLinkLabel);
  ASSERT_TRUE(done) << done.error().sentence();
  EXPECT_EQ(folder.wait_for_arguments(), "https://example.com/a b?c=$HOME;x|");
}

TEST(OpenInBrowserTest, WhenBothFailTheSentenceNamesTheLabelAndBothCauses) {
  HeadlessApp h;
  FallbackFolder folder;
  ScopedEnv env;
  env.set("PATH", folder.empty());
  h.backend().failures.opener = true;
  Status done = open_in_browser(h.app(), "https://example.com/", kDesktopBrowserLinkLabel);
  ASSERT_FALSE(done);
  const std::string want_start =
      "Unable to open browser for desktop browser link: Injected failure: opener; Windows fallback failed: ";
  EXPECT_EQ(done.error().sentence().rfind(want_start, 0), 0u) << done.error().sentence();
  EXPECT_GT(done.error().sentence().size(), want_start.size());
}

TEST(OpenLinkOutsideTest, ValidLinksOpenAndRefusedOnesAreNot) {
  HeadlessApp h;
  open_link_outside(h.app(), *Url::parse("mailto:a@example.com"));
  open_link_outside(h.app(), *Url::parse("https://example.com/p"));
  ::testing::internal::CaptureStderr();
  open_link_outside(h.app(), *Url::parse("ftp://example.com/p"));
  open_link_outside(h.app(), *Url::parse("https://u:p@example.com/p"));
  std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(h.backend().opened_urls,
            (std::vector<std::string>{"mailto:a@example.com", "https://example.com/p"}));
  EXPECT_EQ(printed,
            "ZVK Quorvel could not open a link outside the app window\n"
            "ZVK Quorvel could not open a link outside the app window\n");
}

TEST(DesktopBrowserOpenUrlTest, OnlyPagesOfTheConfiguredOriginOpen) {
  const std::string kOrigin = "Desktop browser URLs must stay on the configured ZVK Quorvel origin";
  struct Case {
    const char* web;
    const char* url;
    std::optional<std::string> want_opened;  // else want_error
    std::string want_error;
  };
  const Case cases[] = {
      {"https://app.zvk.test", " \t https://app.zvk.test/help \n", "https://app.zvk.test/help", ""},
      {"https://app.zvk.test", "https://app.zvk.test:443/help", "https://app.zvk.test/help", ""},
      {"https://app.zvk.test", "HTTPS://APP.zvk.test/a/../b", "https://app.zvk.test/b", ""},
      {"https://app.zvk.test", "https://user:pw@app.zvk.test/", "https://user:pw@app.zvk.test/", ""},
      {"https://app.zvk.test", "http://app.zvk.test/help", std::nullopt, kOrigin},
      {"https://app.zvk.test", "https://app.zvk.test:8443/help", std::nullopt, kOrigin},
      {"https://app.zvk.test", "https://other.zvk.test/help", std::nullopt, kOrigin},
      {"https://app.zvk.test", "mailto:a@app.zvk.test", std::nullopt, kOrigin},
      {"https://app.zvk.test", "help", std::nullopt,
       "Desktop browser URL is invalid: relative URL without a base"},
      {"https://app.zvk.test", "", std::nullopt,
       "Desktop browser URL is invalid: relative URL without a base"},
      {"https://app.zvk.test", "https://", std::nullopt, "Desktop browser URL is invalid: invalid URL"},
      {"http://127.0.0.1:14320", "http://127.0.0.1:14320/x", "http://127.0.0.1:14320/x", ""},
      {"http://127.0.0.1:14320", "http://127.0.0.1/x", std::nullopt, kOrigin},
      {"http://127.0.0.1:14320", "http://localhost:14320/x", std::nullopt, kOrigin},
      {"http://localhost:80", "http://localhost/x", "http://localhost/x", ""},
      // The web URL's own sentence comes before the argument is looked at.
      {"ftp://app.zvk.test", "https://app.zvk.test/", std::nullopt,
       "ZVK_DESKTOP_WEB_URL must use https outside debug builds except for loopback validation"},
  };
  for (const auto& c : cases) {
    HeadlessApp h;
    ScopedEnv env;
    env.set("ZVK_DESKTOP_WEB_URL", std::string(c.web));
    Status done = desktop_browser_open_url(h.app(), c.url);
    const std::string what = std::string(c.web) + " | " + c.url;
    if (c.want_opened) {
      ASSERT_TRUE(done) << what << ": " << done.error().sentence();
      EXPECT_EQ(h.backend().opened_urls, std::vector<std::string>{*c.want_opened}) << what;
    } else {
      ASSERT_FALSE(done) << what;
      EXPECT_EQ(done.error().sentence(), c.want_error) << what;
      EXPECT_TRUE(h.backend().opened_urls.empty()) << what;
    }
  }
}

}  // namespace
}  // namespace zvk
