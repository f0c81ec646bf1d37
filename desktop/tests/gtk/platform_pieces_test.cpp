// The backend's pieces that need no window: the autostart entry's text, the instance socket's message
// codec, the same-origin test of the invoke channel, the main-thread check.

#include <gtest/gtest.h>

#include <thread>

#include "shell/gtk/autostart_entry.h"
#include "shell/gtk/fallback_instance_lock.h"
#include "shell/gtk/invoke_channel.h"
#include "shell/gtk/main_thread_check.h"

namespace zvk::shell::gtk {
namespace {

// Exec is quoted as a command line; TryExec is a plain string value, the executable's path as it is.
TEST(AutostartEntry, the_exec_line_quotes_what_the_desktop_entry_rules_reserve_and_try_exec_names_the_path) {
  // Each case pairs an executable and its arguments with the exact Exec and TryExec lines the
  // entry must contain.
  struct Case {
    std::string executable;
    std::vector<std::string> arguments;
    std::string want_exec;
    std::string want_try_exec;
  };
  // Worked cases: a path with a space is wrapped in quotes; inside quotes "$" gets a backslash,
  // which string-value escaping doubles, so the file holds \\$; a "%" in an argument becomes %%;
  // an empty argument becomes "". A backslash in the path shows up four times in Exec but only
  // twice in TryExec.
  const Case cases[] = {
      {"/opt/zvk/zvk-quorvel",
       {"--autostart"},
       "Exec=/opt/zvk/zvk-quorvel --autostart",
       "TryExec=/opt/zvk/zvk-quorvel"},
      {"/opt/ZVK Quorvel/zvk-quorvel",
       {"--autostart"},
       "Exec=\"/opt/ZVK Quorvel/zvk-quorvel\" --autostart",
       "TryExec=/opt/ZVK Quorvel/zvk-quorvel"},
      {"/opt/a$b/run", {"100%"}, "Exec=\"/opt/a\\\\$b/run\" 100%%", "TryExec=/opt/a$b/run"},
      {"/opt/q\"uote", {}, "Exec=\"/opt/q\\\\\"uote\"", "TryExec=/opt/q\"uote"},
      {"/opt/back\\slash", {""}, "Exec=\"/opt/back\\\\\\\\slash\" \"\"", "TryExec=/opt/back\\\\slash"},
  };
  for (const auto& c : cases) {
    std::string text = autostart_entry_text(
        AutostartEntry{"com.zvkquorvel.desktop", "ZVK Quorvel", c.executable, c.arguments});
    // Searching with a newline on each side makes the whole line match, not just a prefix of a
    // longer line.
    EXPECT_NE(text.find("\n" + c.want_exec + "\n"), std::string::npos) << c.executable << "\n" << text;
    EXPECT_NE(text.find("\n" + c.want_try_exec + "\n"), std::string::npos) << c.executable << "\n" << text;
  }
}

// The fifth field supplies the icon; an entry built without it must have no Icon= line.
TEST(AutostartEntry, the_entry_names_the_product_and_its_icon) {
  std::string text = autostart_entry_text(AutostartEntry{"com.zvkquorvel.desktop",
                                                         "ZVK Quorvel",
                                                         "/opt/zvk/zvk-quorvel",
                                                         {"--autostart"},
                                                         "com.zvkquorvel.desktop"});
  // Pins the exact text, line order included.
  EXPECT_EQ(text,
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=ZVK Quorvel\nIcon=com.zvkquorvel.desktop\n"
            "Exec=/opt/zvk/zvk-quorvel --autostart\nTryExec=/opt/zvk/zvk-quorvel\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  std::string without = autostart_entry_text(AutostartEntry{"x", "X", "/opt/x", {}});
  EXPECT_EQ(without.find("Icon="), std::string::npos) << without;
}

// This test writes to the real autostart directory. Disabling first gives a known starting state
// whatever an earlier run left.
TEST(AutostartEntry, enabling_writes_the_entry_and_disabling_removes_it) {
  AutostartEntry entry{"org.zvk.AutostartTest", "ZVK Test", "/opt/zvk/run", {"--autostart"}};
  ASSERT_TRUE(disable_autostart(entry.identifier).ok());
  // Each value_or fallback is the opposite of the expected answer, so a failed lookup fails the
  // check.
  EXPECT_EQ(autostart_enabled(entry.identifier).value_or(true), false);
  ASSERT_TRUE(enable_autostart(entry).ok());
  EXPECT_EQ(autostart_enabled(entry.identifier).value_or(false), true);
  EXPECT_NE(autostart_entry_path(entry.identifier).find("/autostart/org.zvk.AutostartTest.desktop"),
            std::string::npos);
  ASSERT_TRUE(disable_autostart(entry.identifier).ok());
  EXPECT_EQ(autostart_enabled(entry.identifier).value_or(true), false);
}

TEST(FallbackInstanceLock, a_message_decodes_to_what_was_encoded_and_a_torn_one_is_refused) {
  // The texts include an empty string and one with an embedded NUL, which a round trip must keep
  // intact.
  std::vector<std::string> texts = {"/usr/bin/zvk", "zvk-quorvel://desktop-login?a=1&b=2", "",
                                    std::string("nul\0in", 6)};
  std::string bytes = encode_instance_message(texts);
  auto decoded = decode_instance_message(bytes);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, texts);
  // A message cut short anywhere, down to nothing, must be refused, and so must one with a
  // trailing byte.
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, bytes.size() - 1}) {
    EXPECT_FALSE(decode_instance_message(bytes.substr(0, cut)).ok()) << cut;
  }
  EXPECT_FALSE(decode_instance_message(bytes + "x").ok());
}

TEST(InvokeChannel, same_document_origin_compares_scheme_host_and_port) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"zvk://localhost/index.html", "zvk://localhost/other.html#x", true},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b?q", true},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8081/a", false},
      {"http://127.0.0.1/a", "https://127.0.0.1/a", false},
      {"http://localhost:8080/a", "http://127.0.0.1:8080/a", false},
      {"about:blank", "about:blank#top", true},
      {"about:blank", "http://127.0.0.1/", false},
      {"HTTP://LOCALHOST:8080/a", "http://localhost:8080/b", true},
      {"http://127.0.0.1:80/a", "http://127.0.0.1/b", true},
      {"zvk://localhost/index.html", "zvk://localhost:1/index.html", false},
      {"zvk://localhost/index.html", "zvk://other/index.html", false},
      {"zvk://localhost/index.html", "http://localhost/index.html", false},
      {"data:text/html,a", "data:text/html,a#x", true},
      {"data:text/html,a", "data:text/html,b", false},
      {"not a url", "not a url#x", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(same_document_origin(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(MainThreadCheck, only_the_thread_that_made_the_backend_is_the_main_thread) {
  mark_main_thread();
  EXPECT_TRUE(on_main_thread());
  // Starts true so the check fails unless the other thread really reports false; join happens
  // before the read, so there is no race.
  bool elsewhere = true;
  std::thread other([&] { elsewhere = on_main_thread(); });
  other.join();
  EXPECT_FALSE(elsewhere);
  expect_main_thread();  // the thread that marked itself passes the check
}

}  // namespace
}  // namespace zvk::shell::gtk
