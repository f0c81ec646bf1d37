/*
 * Checks that build_app_context turns the built-in texts and the embedded start page into one
 * fixed AppContext: the same value whatever the environment holds, with the expected product
 * fields, icon size and exactly two plugin entries. ScopedEnv swaps environment variables for one
 * scope, so the first test can compare a context built before the swap with one built after it.
 * Further tests decode the updater key with libsodium to check its file layout, and check that the
 * built-in origins are bare https origins. The last two check that try_build_app_context and
 * report_app_context_failure pass the parser's error text through.
 */
#include "context/app_context.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>

#include "context/builtin_origins.h"
#include "context/update_key.h"

namespace zvk {
namespace {

// Sets environment variables for the scope, restoring the previous values after.
class ScopedEnv {
 public:
  // Saves the old value before overwriting, so the destructor can put it back; setenv's third
  // argument 1 replaces an existing value.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  // Variables set in a test are restored in reverse order of declaration when the scope ends; a
  // variable that was unset is removed rather than set to an empty string.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Points at the caller's string, which must outlive the object; the string literals used here
  // do.
  const char* name_;
  // Stays empty when the variable was unset, which the destructor tells apart from a variable that
  // was set to an empty value.
  std::optional<std::string> old_;
};

AppContext build() {
  return build_app_context(embedded_start_page());
}

// plain is built before any ScopedEnv exists, so equality shows that none of these variables, the
// home and config folders included, reaches the context.
TEST(AppContext, IsTheSameWhateverTheEnvironment) {
  const AppContext plain = build();
  ScopedEnv web("ZVK_DESKTOP_WEB_URL", "http://127.0.0.1:4000");
  ScopedEnv api("ZVK_DESKTOP_API_URL", "http://127.0.0.1:4001");
  ScopedEnv engine("ZVK_DESKTOP_ENGINE_DIR", "/tmp/elsewhere");
  ScopedEnv home("HOME", "/nonexistent");
  ScopedEnv xdg("XDG_CONFIG_HOME", "/nonexistent/config");
  const AppContext changed = build();
  EXPECT_TRUE(plain == changed);
  // Also compares the updater endpoint list as serialised JSON text.
  EXPECT_EQ(changed.config.plugins.at("updater").at("endpoints").dump(),
            plain.config.plugins.at("updater").at("endpoints").dump());
}

TEST(AppContext, CarriesTheStaticConfiguration) {
  const AppContext context = build();
  const AppConfig& config = context.config;
  EXPECT_EQ(config.product_name, "ZVK Quorvel");
  EXPECT_EQ(config.version, "2026.10.12");
  EXPECT_EQ(config.identifier, "com.zvkquorvel.desktop");

  // 4096 bytes is the icon as flat RGBA, four bytes for each of 1024 pixels.
  EXPECT_EQ(context.default_window_icon.size(), 4096u);
  EXPECT_TRUE(context.pages == embedded_start_page());
}

TEST(AppContext, GivesExactlyTheDeepLinkAndUpdaterSettings) {
  const AppContext context = build();
  // ASSERT rather than EXPECT: with any other count, the at() lookups below could throw on a
  // missing key.
  ASSERT_EQ(context.config.plugins.size(), 2u);
  EXPECT_EQ(context.config.plugins.at("deep-link").dump(), R"({"desktop":{"schemes":["zvk-quorvel"]}})");
  const nlohmann::json& updater = context.config.plugins.at("updater");
  // The {{target}}, {{arch}} and {{current_version}} placeholders stay in the endpoint string
  // literally, after the built-in web origin.
  EXPECT_EQ(updater.at("endpoints").dump(),
            "[\"" + std::string(kBuiltinWebOrigin) +
                "/api/desktop-updates/{{target}}/{{arch}}/{{current_version}}\"]");
  EXPECT_EQ(updater.at("windows").dump(), R"({"installMode":"passive"})");
  EXPECT_EQ(updater.at("pubkey"), std::string(update_public_key()));
  // Exactly three keys (endpoints, windows and pubkey), so no other updater setting is present.
  EXPECT_EQ(updater.size(), 3u);
}

// Decodes twice: the key is the base64 of a whole two-line key file, and that file's second line
// is itself the base64 of the raw key.
TEST(AppContext, UpdateKeyIsTheBase64OfAMinisignPublicKeyFile) {
  ASSERT_GE(sodium_init(), 0);
  const std::string_view key = update_public_key();
  // Standard padded base64 always has a length that is a multiple of four.
  ASSERT_EQ(key.size() % 4, 0u);
  // The 256-byte buffer bounds the decoded file; if the file were longer, sodium_base642bin would
  // return an error instead of writing past the buffer.
  unsigned char file[256];
  std::size_t length = 0;
  ASSERT_EQ(sodium_base642bin(file, sizeof file, key.data(), key.size(), nullptr, &length, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  const std::string text(reinterpret_cast<const char*>(file), length);
  ASSERT_TRUE(text.starts_with("untrusted comment: ")) << text;
  ASSERT_TRUE(text.ends_with("\n"));
  const std::size_t newline = text.find('\n');
  // Keeps the text after the first line feed and drops the final one. With n characters and the
  // first newline at index k, it starts at k+1 and takes n-k-2 characters.
  const std::string key_line = text.substr(newline + 1, text.size() - newline - 2);
  EXPECT_EQ(key_line.find('\n'), std::string::npos) << "two lines, each ended by a line feed";
  unsigned char raw[64];
  std::size_t raw_length = 0;
  ASSERT_EQ(sodium_base642bin(raw, sizeof raw, key_line.data(), key_line.size(), nullptr, &raw_length,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  EXPECT_EQ(raw_length, 42u);  // "Ed", 8-byte key id, 32-byte Ed25519 key
  EXPECT_EQ(raw[0], 'E');
  EXPECT_EQ(raw[1], 'd');
}

TEST(AppContext, BuiltinOriginsAreHttpsWithoutPathOrTrailingSlash) {
  for (std::string_view origin : {kBuiltinWebOrigin, kBuiltinApiOrigin}) {
    const auto url = Url::parse(origin);
    ASSERT_TRUE(url.has_value()) << origin;
    EXPECT_EQ(url->scheme(), "https") << origin;
    // The origin serialises back to itself: no path, port, user, query or trailing "/".
    EXPECT_EQ(url->origin().serialize(), origin);
    // href() of a bare origin ends in the single "/" of the root path.
    EXPECT_EQ(url->href(), std::string(origin) + "/");
  }
  const auto web = Url::parse(kBuiltinWebOrigin);
  ASSERT_TRUE(web && web->host_record());
  // The web origin's host must be a domain name, not an IP address.
  EXPECT_EQ(web->host_record()->kind, UrlHost::Kind::Domain);
}

// The good texts must still build at the end, which shows that each failure comes only from the
// field the case edits.
TEST(AppContext, AnUnparsableBuiltinTextFailsWithTheParsersError) {
  struct Case {
    const char* name;
    ContextTexts texts;
    const char* error_start;
  };
  ContextTexts good = builtin_context_texts();
  ContextTexts bad_version = good;
  // Two parts instead of three, which the semantic-version parser refuses.
  bad_version.version = "2026.10";
  const Case cases[] = {
      {"version", bad_version, "Invalid semantic version \"2026.10\": "},
  };
  for (const auto& c : cases) {
    auto context = try_build_app_context(c.texts, embedded_start_page());
    ASSERT_FALSE(context.ok()) << c.name;
    // Only the start of the parser's message is fixed here, hence starts_with.
    EXPECT_TRUE(context.error().sentence().starts_with(c.error_start))
        << c.name << ": " << context.error().sentence();
  }
  EXPECT_TRUE(try_build_app_context(good, embedded_start_page()).ok());
}

// EXPECT_EXIT runs the block in a child process and passes if the child ends with code 101 and its
// standard error matches the given text; std::_Exit(101) ends the child with that code if the
// report returns.
TEST(AppContextDeathTest, FailureReportCarriesTheParserError) {
  EXPECT_EXIT(
      {
        report_app_context_failure(
            Error("Invalid semantic version \"x\": expected three numbers joined by \".\""));
        std::_Exit(101);
      },
      testing::ExitedWithCode(101),
      "unable to build the application context: Invalid semantic version \"x\"");
}

}  // namespace
}  // namespace zvk
