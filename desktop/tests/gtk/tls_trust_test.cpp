// The web views' trust in the build's own certificate authorities: a server certificate is accepted
// only when one of them issued it for the page's host, and a build without them trusts the system's
// store alone.

#include "shell/gtk/tls_trust.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>

#include "../support/test_dir.h"
#include "real_window_harness.h"
#include "support/process.h"

namespace zvk::gtk_test {
namespace {

using nlohmann::json;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool run_openssl(std::vector<std::string> args) {
  SpawnOptions options;
  options.argv = {"openssl"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  auto child = spawn(options);
  if (!child) return false;
  auto status = child->wait_for(30s);
  if (!status.ok() || !*status) {
    (void)child->kill();
    return false;
  }
  return (*status)->success();
}

// Two authorities (a, b) and server certificates they issued: a for 127.0.0.1, a for localhost only,
// b for 127.0.0.1. Files <name>.pem and <name>.key in one folder, made once for the test program.
class Certificates {
 public:
  static const Certificates& get() {
    static const Certificates made;
    return made;
  }
  std::string pem(const std::string& name) const { return read_file(dir_ / (name + ".pem")); }
  LoopbackServer::Tls server(const std::string& name) const {
    return {(dir_ / (name + ".key")).string(), (dir_ / (name + ".pem")).string()};
  }
  bool ok() const { return ok_; }

 private:
  Certificates() {
    const auto file = [&](const std::string& name, const char* ext) {
      return (dir_ / (name + ext)).string();
    };
    const std::vector<std::string> key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};
    ok_ = true;
    for (const std::string ca : {"ca-a", "ca-b"}) {
      std::vector<std::string> args = {
          "req",     "-x509",          "-days",   "2",
          "-subj",   "/CN=" + ca,      "-addext", "basicConstraints=critical,CA:TRUE",
          "-keyout", file(ca, ".key"), "-out",    file(ca, ".pem")};
      args.insert(args.end(), key.begin(), key.end());
      ok_ = ok_ && run_openssl(args);
    }
    struct Leaf {
      const char* name;
      const char* ca;
      const char* names;
    };
    for (const Leaf& leaf :
         {Leaf{"a-ip", "ca-a", "IP:127.0.0.1"}, Leaf{"a-localhost", "ca-a", "DNS:localhost"},
          Leaf{"b-ip", "ca-b", "IP:127.0.0.1"}}) {
      std::vector<std::string> args = {"req",     "-x509",
                                       "-CA",     file(leaf.ca, ".pem"),
                                       "-CAkey",  file(leaf.ca, ".key"),
                                       "-days",   "2",
                                       "-subj",   "/CN=server",
                                       "-addext", std::string("subjectAltName=") + leaf.names,
                                       "-addext", "basicConstraints=critical,CA:FALSE",
                                       "-keyout", file(leaf.name, ".key"),
                                       "-out",    file(leaf.name, ".pem")};
      args.insert(args.end(), key.begin(), key.end());
      ok_ = ok_ && run_openssl(args);
    }
  }
  test::TestDir dir_;
  bool ok_ = false;
};

shell::gtk::GObjectPtr<GTlsCertificate> certificate(const std::string& pem) {
  return shell::gtk::adopt(g_tls_certificate_new_from_pem(pem.c_str(), -1, nullptr));
}

TEST(TlsTrust, vouches_only_for_a_certificate_its_authority_issued_for_the_host_of_an_https_page) {
  const Certificates& made = Certificates::get();
  ASSERT_TRUE(made.ok()) << "openssl could not make the test certificates";
  auto trust = shell::gtk::TlsTrust::from_pem(made.pem("ca-a"));
  ASSERT_TRUE(trust.ok()) << trust.error().sentence();
  struct Case {
    const char* certificate;
    const char* uri;
    bool want;
  };
  const Case cases[] = {
      {"a-ip", "https://127.0.0.1:8443/trade", true},   {"a-ip", "https://127.0.0.1/", true},
      {"a-ip", "https://127.0.0.2:8443/", false},       {"a-ip", "https://localhost:8443/", false},
      {"a-localhost", "https://localhost:8443/", true}, {"a-localhost", "https://127.0.0.1:8443/", false},
      {"b-ip", "https://127.0.0.1:8443/", false},       {"ca-a", "https://127.0.0.1:8443/", false},
      {"a-ip", "http://127.0.0.1:8443/", false},        {"a-ip", "not a uri", false},
  };
  for (const Case& c : cases) {
    auto presented = certificate(made.pem(c.certificate));
    ASSERT_TRUE(presented) << c.certificate;
    EXPECT_EQ((*trust)->vouches_for(presented.get(), c.uri), c.want) << c.certificate << " at " << c.uri;
  }

  // Several authorities in one text: each of them vouches.
  auto both = shell::gtk::TlsTrust::from_pem(made.pem("ca-b") + made.pem("ca-a"));
  ASSERT_TRUE(both.ok()) << both.error().sentence();
  for (const char* name : {"a-ip", "b-ip"}) {
    EXPECT_TRUE((*both)->vouches_for(certificate(made.pem(name)).get(), "https://127.0.0.1:1/")) << name;
  }
}

TEST(TlsTrust, a_text_without_a_whole_certificate_is_refused) {
  const Certificates& made = Certificates::get();
  ASSERT_TRUE(made.ok());
  const std::string pem = made.pem("ca-a");
  const std::string texts[] = {"", "not a certificate", pem.substr(0, pem.size() / 2),
                               "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"};
  for (const auto& text : texts)
    EXPECT_FALSE(shell::gtk::TlsTrust::from_pem(text).ok()) << text;
}

// The title of what a new window shows for `url` once the load has ended: the page's, or that of
// WebKit's error page when the load was refused.
// The title of the page a new window shows at `url`. With `want`, the title is read until it is that
// (within a bound): a certificate the window accepts ends a first load at WebKit's error page and
// loads the page again, so the load that ended first may not be the page's.
std::string loaded_title(shell::App app, const std::string& label, const std::string& url,
                         const std::optional<std::string>& want = std::nullopt) {
  auto built = shell::WindowBuilder(app, label, url).build();
  if (!built.ok()) {
    ADD_FAILURE() << built.error().sentence();
    return {};
  }
  EXPECT_TRUE(wait_for_load(**built, url)) << url;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  std::string text;
  for (;;) {
    json title = run_js(**built, "return document.title");
    EXPECT_TRUE(title.contains("ok")) << title.dump();
    text = title.value("ok", std::string());
    if (!want || text == *want || std::chrono::steady_clock::now() >= deadline) break;
    (void)wait_for_load(**built, url);
  }
  (void)(*built)->destroy();
  return text;
}

TEST(TlsTrust, a_window_shows_an_https_page_only_when_a_trusted_authority_issued_its_certificate) {
  const Certificates& made = Certificates::get();
  ASSERT_TRUE(made.ok());
  LoopbackServer trusted(made.server("a-ip"));
  LoopbackServer foreign(made.server("b-ip"));
  ASSERT_NE(trusted.port(), 0);
  ASSERT_NE(foreign.port(), 0);
  const std::string page = "/page?title=served";

  // No authority of its own: the system's store alone, which knows neither.
  TestApp::run(TestAppOptions{}, [&](shell::App app, TestApp&) {
    EXPECT_NE(loaded_title(app, "main", trusted.url(page)), "served");
  });

  TestAppOptions options;
  options.trusted_ca_certificates = made.pem("ca-a");
  TestApp::run(std::move(options), [&](shell::App app, TestApp&) {
    EXPECT_NE(loaded_title(app, "main", foreign.url(page)), "served");
    EXPECT_EQ(loaded_title(app, "main", trusted.url(page), "served"), "served");
    // A later load of that host goes through as well.
    EXPECT_EQ(loaded_title(app, "main", trusted.url("/page?title=again"), "again"), "again");
  });
}

}  // namespace
}  // namespace zvk::gtk_test
