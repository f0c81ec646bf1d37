/*
 * Tests the desktop settings file codec and its disk reads and writes. parse_desktop_settings
 * turns a text into settings or nothing, and encode_desktop_settings_file gives the pretty JSON
 * form or an error. read_desktop_settings_file never fails outward: it falls back to kDefaults on
 * a missing, special, unreadable or malformed file and swaps a remembered sign-in route for the
 * default. write_desktop_settings_file creates the parent folder, leaves no temporary file behind
 * and names the failing step in its error. The SettingsFileOnDisk fixture gives each test a fresh
 * directory that holds the file path.
 */
#include "client/settings/settings_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/test_dir.h"

namespace zvk {
namespace {

namespace fs = std::filesystem;

// Field order follows the encoded file: startWithWindows, startMinimized, closeToTray, lastRoute.
// So the defaults are both start switches off, close to tray on and the /trade route.
const DesktopSettings kDefaults{false, false, true, "/trade"};

TEST(SettingsFileTest, TextsThatBreakARuleGiveNoSettings) {
  struct Case {
    const char* text;
    std::optional<DesktopSettings> want;
  };
  // Accepted: an object with all three switches as booleans (lastRoute optional and /trade when
  // left out, surrounding whitespace and unknown keys allowed), or an array of three or four
  // elements. Refused: a missing switch, a null route, a string or number as a switch, a repeated
  // key, a leading byte-order mark, trailing text or a second value, a cut-off text, an array of
  // the wrong length or with a null route, a bare string, an empty text, and a route made of the
  // raw bytes at the end.
  const Case cases[] = {
      {R"({"startWithWindows":true,"startMinimized":true,"closeToTray":false,"lastRoute":"/bots"})",
       DesktopSettings{true, true, false, "/bots"}},
      // Held as read: the start-minimized rule is the patch's, not the reader's.
      {R"({"startWithWindows":false,"startMinimized":true,"closeToTray":true})",
       DesktopSettings{false, true, true, "/trade"}},
      {" \t\r\n{\"startWithWindows\":false,\"startMinimized\":false,\"closeToTray\":false,\"x\":[1]} \r\n\t",
       DesktopSettings{false, false, false, "/trade"}},
      {R"([true,false,true])", DesktopSettings{true, false, true, "/trade"}},
      {R"([true,false,true,"/portfolio"])", DesktopSettings{true, false, true, "/portfolio"}},
      {R"({"lastRoute":"/bots"})", std::nullopt},
      {R"({"startWithWindows":false,"startMinimized":false,"closeToTray":true,"lastRoute":null})",
       std::nullopt},
      {R"({"startWithWindows":"true","startMinimized":false,"closeToTray":true})", std::nullopt},
      {R"({"startWithWindows":1,"startMinimized":false,"closeToTray":true})", std::nullopt},
      {R"({"startWithWindows":true,"startWithWindows":false,"startMinimized":false,"closeToTray":true})",
       std::nullopt},
      {"\xEF\xBB\xBF{\"startWithWindows\":false,\"startMinimized\":false,\"closeToTray\":true}",
       std::nullopt},
      {R"({"startWithWindows":false,"startMinimized":false,"closeToTray":true} x)", std::nullopt},
      {R"({"startWithWindows":false,"startMinimized":false,"closeToTray":true}{})", std::nullopt},
      {"{\"startWithWindows\": false,\n  \"startMinimized\": fal", std::nullopt},
      {R"([true,false])", std::nullopt},
      {R"([true,false,true,"/a","/b"])", std::nullopt},
      {R"([true,false,true,null])", std::nullopt},
      {"\"settings\"", std::nullopt},
      {"", std::nullopt},
      {"{\"startWithWindows\":false,\"startMinimized\":false,\"closeToTray\":true,\"lastRoute\":"
       "\"\xC3\x28\"}",
       std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_desktop_settings(c.text), c.want) << c.text;
}

TEST(SettingsFileTest, TheFileIsThePrettyFormWithoutAFinalLineFeed) {
  // The encoder indents by two spaces and ends at the closing brace with no line feed, so the
  // saved bytes compare equal to this literal.
  auto text = encode_desktop_settings_file(kDefaults);
  ASSERT_TRUE(text) << text.error().sentence();
  EXPECT_EQ(*text,
            "{\n"
            "  \"startWithWindows\": false,\n"
            "  \"startMinimized\": false,\n"
            "  \"closeToTray\": true,\n"
            "  \"lastRoute\": \"/trade\"\n"
            "}");

  auto escaped = encode_desktop_settings_file({true, true, false, "/b\"o\\t/\x01?q=\xC3\xA9"});
  ASSERT_TRUE(escaped);
  EXPECT_EQ(*escaped,
            "{\n"
            "  \"startWithWindows\": true,\n"
            "  \"startMinimized\": true,\n"
            "  \"closeToTray\": false,\n"
            "  \"lastRoute\": \"/b\\\"o\\\\t/\\u0001?q=\xC3\xA9\"\n"
            "}");
  // Parsing the escaped text gives back the original route, so encode and parse round-trip.
  EXPECT_EQ(parse_desktop_settings(*escaped),
            (DesktopSettings{true, true, false, "/b\"o\\t/\x01?q=\xC3\xA9"}));
}

TEST(SettingsFileTest, ARouteThatIsNotUtf8CannotBeWritten) {
  // The raw \xFF byte is not UTF-8 and makes the encoder fail. Only the error's prefix is fixed;
  // the cause after it may vary.
  auto text = encode_desktop_settings_file({false, false, true, "/\xFF"});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().sentence().rfind("Unable to serialize desktop settings: ", 0), 0u)
      << text.error().sentence();
}

// path_ sits one folder below the test directory, in app, so tests can see whether a save creates
// that folder.
class SettingsFileOnDisk : public ::testing::Test {
 protected:
  void put(const std::string& text) {
    fs::create_directories(path_.parent_path());
    // Binary mode keeps the bytes exactly as given, with no line-ending translation.
    std::ofstream(path_, std::ios::binary) << text;
  }
  std::string content() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    // Streaming the whole buffer reads every byte, including a missing final line feed.
    s << in.rdbuf();
    return s.str();
  }
  // Declared before dir_ and path_ so that it is built first; members initialize in declaration
  // order.
  test::TestDir folder_;
  const fs::path dir_ = folder_.path();
  const fs::path path_ = dir_ / "app" / "desktop-settings.json";
};

TEST_F(SettingsFileOnDisk, AMissingOrUnreadableFileGivesTheDefaults) {
  // With no file yet, the read gives the defaults rather than an error.
  EXPECT_EQ(read_desktop_settings_file(path_), kDefaults);
  fs::create_directories(path_);  // a folder where the file should be
  EXPECT_EQ(read_desktop_settings_file(path_), kDefaults);
}

TEST_F(SettingsFileOnDisk, AFifoOrDeviceInPlaceOfTheFileGivesTheDefaultsAtOnce) {
  fs::create_directories(path_.parent_path());
  // A FIFO with no writer would block an ordinary open for reading, so the read is expected to
  // spot the special file and return the defaults without waiting.
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  auto read = std::async(std::launch::async, [&] { return read_desktop_settings_file(path_); });
  // Ten seconds bounds the wait. If the read is still stuck, the test records a failure and tries
  // to release it by opening and closing a non-blocking writer end, so that get() can return.
  if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the load waited on a FIFO";
    int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  EXPECT_EQ(read.get(), kDefaults);

  fs::remove(path_);
  // A symlink to /dev/null stands in place of the file as a device, and the read must again give
  // the defaults.
  fs::create_symlink("/dev/null", path_);
  EXPECT_EQ(read_desktop_settings_file(path_), kDefaults);
}

// A route into a sign-in page is not brought back at load; the read replaces it with /trade. Each
// route is judged as the page would resolve it. Routes that only resemble sign-in paths load
// unchanged.
TEST_F(SettingsFileOnDisk, ARememberedSignInRouteIsReplacedByTheDefaultAtLoad) {
  struct Case {
    std::string route;
    std::string loaded;
  };
  // Examples: /AUTH/x matches without regard to case, and /login counts too. /authors stays
  // because the first segment must be auth alone. /%2561uth stays because only one level of
  // escapes is decoded. /%20auth, /auth;x and ..%2f stay because their first segment is not auth
  // once decoded.
  const Case cases[] = {
      {"/auth/desktop-login/exchange?login_code=C1&completion=T1&redirect_url=http%3A%2F%2Fx", "/trade"},
      {"/auth/google/start", "/trade"},
      {"/AUTH/x", "/trade"},
      {"/login", "/trade"},
      {"/bots?x=1", "/bots?x=1"},
      {"/authors", "/authors"},
      // Judged as the page would be loaded: dot segments resolved, tabs and line breaks dropped, a
      // backslash as a slash, escapes of unreserved characters decoded.
      {"/x/../auth/desktop-login/exchange?login_code=S3", "/trade"},
      {"/./auth/desktop-login/exchange?login_code=S4", "/trade"},
      {"/x/%2e%2e/auth/desktop-login/exchange?login_code=S5", "/trade"},
      {"/au\tth/desktop-login/exchange?login_code=S7", "/trade"},
      {"/au\nth/desktop-login/exchange?login_code=S8", "/trade"},
      {"/x/..\\auth/y?login_code=S12", "/trade"},
      {"/%61uth/desktop-login/exchange?login_code=S14", "/trade"},
      {"/%41UTH/desktop-login/exchange?login_code=S16", "/trade"},
      {"/trade/../login", "/trade"},
      {"/x/../bots", "/x/../bots"},  // kept as read; its readers clean it
      {"/%61uthors", "/%61uthors"},
      {"/%2561uth/x", "/%2561uth/x"},
      {"/auth?login_code=S19", "/trade"},
      {"/auth#login_code=S20", "/trade"},
      {"//auth/desktop-login/exchange?login_code=S21", "/trade"},
      {"/auth;x/desktop-login/exchange", "/auth;x/desktop-login/exchange"},
      {"/%20auth/desktop-login/exchange", "/%20auth/desktop-login/exchange"},
      {"/x/..%2fauth/desktop-login/exchange", "/x/..%2fauth/desktop-login/exchange"},
  };
  for (const Case& c : cases) {
    // Each case rewrites the file through the encoder with the switches true, false, true, so only
    // the route check at load differs between cases.
    put(*encode_desktop_settings_file({true, false, true, c.route}));
    EXPECT_EQ(read_desktop_settings_file(path_), (DesktopSettings{true, false, true, c.loaded})) << c.route;
  }
}

TEST_F(SettingsFileOnDisk, ATornFileGivesTheDefaultsAndTheNextSaveWritesAWholeNewFile) {
  const std::string torn =
      "{\n  \"startWithWindows\": true,\n  \"startMinimized\": true,\n  \"closeToTray\": fa";
  // The 200 trailing spaces make the old file longer than the new one. The later exact compare
  // therefore shows that the save replaces the whole file rather than writing over its start.
  put(torn + std::string(200, ' '));
  EXPECT_EQ(read_desktop_settings_file(path_), kDefaults);
  EXPECT_EQ(content().substr(0, torn.size()), torn) << "reading leaves the file alone";

  // The save succeeds even though the current file cannot be parsed.
  ASSERT_TRUE(write_desktop_settings_file(path_, {true, false, true, "/bots"}));
  EXPECT_EQ(content(), *encode_desktop_settings_file({true, false, true, "/bots"}));
}

// The app folder does not exist yet, and the save must create it. Afterwards the folder holds only
// the settings file, so the save left no temporary file next to it.
TEST_F(SettingsFileOnDisk, SavingCreatesTheFolderAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(write_desktop_settings_file(path_, kDefaults));
  EXPECT_EQ(content(), *encode_desktop_settings_file(kDefaults));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_.parent_path()))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"desktop-settings.json"});
}

// Each failing step has its own sentence prefix. A plain file named app blocks creating the
// folder, and a folder at the file's own path blocks the write.
TEST_F(SettingsFileOnDisk, SaveFailuresNameWhatFailed) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "app") << "a file where the folder should be";
  auto folder = write_desktop_settings_file(path_, kDefaults);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().sentence().rfind("Unable to create desktop settings directory: ", 0), 0u)
      << folder.error().sentence();

  fs::remove(dir_ / "app");
  fs::create_directories(path_);  // a folder where the file should be
  auto file = write_desktop_settings_file(path_, kDefaults);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().sentence().rfind("Unable to write desktop settings: ", 0), 0u)
      << file.error().sentence();
}

// Eight threads each save 25 times with routes of different lengths, from 0 to 140 extra x's.
// Whatever order they finish in, the file must parse as one whole settings text, never a mix of
// two saves.
TEST_F(SettingsFileOnDisk, ConcurrentSavesLeaveOneWholeFile) {
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([this, i] {
      for (int n = 0; n < 25; ++n) {
        (void)write_desktop_settings_file(path_,
                                          {i % 2 == 0, false, true, "/route-" + std::string(i * 20, 'x')});
      }
    });
  }
  for (auto& w : writers)
    w.join();
  EXPECT_TRUE(parse_desktop_settings(content()).has_value()) << content();
}

}  // namespace
}  // namespace zvk
