// Downloads of a real web view: where they go, under which name, what a refused or broken one leaves,
// and which frame WebKit says started them. The window lets the top frame and 127.0.0.1's URLs
// download, as the client lets its platform's documents.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "real_window_harness.h"
#include "shell/download_files.h"

namespace zvk::gtk_test {
namespace {

namespace fs = std::filesystem;

// Reads every entry of `folder` into a map from file name to its whole content. The error_code
// overload of directory_iterator turns a missing or unreadable folder into an empty map instead of
// an exception, so a check on such a folder fails on its contents rather than aborting.
std::map<std::string, std::string> files_in(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    files[entry.path().filename().string()] = content.str();
  }
  return files;
}

// Writes `text` as the whole file, creating missing parent folders first and replacing any earlier
// content.
void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A home of its own for one case: the download folder's rules read HOME and XDG_CONFIG_HOME.
class CaseHome {
 public:
  explicit CaseHome(const std::string& name) {
    // The case's root sits beside the current home under "download-case-<name>"; removing it first
    // drops whatever an earlier run left there, so every case starts from empty home and config
    // folders.
    root_ = fs::path(std::getenv("HOME")).parent_path() / ("download-case-" + name);
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "config");
    // The previous values are read before the setenv calls below, so the destructor restores the
    // home the case started from.
    saved_home_ = std::getenv("HOME");
    saved_config_ = std::getenv("XDG_CONFIG_HOME");
    setenv("HOME", home().c_str(), 1);
    setenv("XDG_CONFIG_HOME", config().c_str(), 1);
  }
  ~CaseHome() {
    setenv("HOME", saved_home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", saved_config_.c_str(), 1);
  }
  fs::path home() const { return root_ / "home"; }
  fs::path config() const { return root_ / "config"; }

 private:
  fs::path root_;
  std::string saved_home_;
  std::string saved_config_;
};

// What the window was asked and what it saved; every download of the view counted when WebKit ends it.
struct Downloads {
  std::vector<shell::DownloadRequest> asked;
  std::vector<std::string> saved;
  int ended = 0;
};

// Counts through the view's web context: each download it starts gets its own "finished" handler,
// which bumps `ended`. The lambdas are turned into plain function pointers with `+`, so they
// capture nothing and reach `downloads` only through the signal's user data; nothing here
// disconnects them, so `downloads` has to outlive the downloads of that context.
void count_ended(WebKitWebView* view, Downloads& downloads) {
  g_signal_connect(webkit_web_view_get_context(view), "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer data) {
                     g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer count) {
                                        ++static_cast<Downloads*>(count)->ended;
                                      }),
                                      data);
                   }),
                   &downloads);
}

std::shared_ptr<shell::Window> open_downloading(shell::App app, const LoopbackServer& server,
                                                Downloads& downloads) {
  // A download is allowed when it comes from the top frame or its URL begins with the loopback
  // server's own root, so another origin's URL in a subframe is refused.
  const std::string own_origin = server.url("/");
  auto window =
      shell::WindowBuilder(app, "main", server.url("/page?title=start"))
          .inner_size(800, 600)
          .on_download([&downloads, own_origin](shell::Window&, const shell::DownloadRequest& request) {
            downloads.asked.push_back(request);
            return request.top_frame || request.url.starts_with(own_origin);
          })
          .on_download_saved(
              [&downloads](shell::Window&, const std::string& path) { downloads.saved.push_back(path); })
          .build();
  // Failures are reported and turned into nullptr, so the caller's ASSERT_TRUE stops the case
  // instead of using an empty window.
  if (!window) {
    ADD_FAILURE() << window.error().sentence();
    return nullptr;
  }
  // Counting starts only after the start page has loaded, so the tests' `ended` counts cover just
  // the downloads they start.
  if (!wait_for_load(**window, server.url("/page"))) {
    ADD_FAILURE() << "the start page did not load";
    return nullptr;
  }
  count_ended(web_window(**window).web_view(), downloads);
  return *window;
}

// Escapes every byte except ASCII letters and digits as an uppercase %XX triple, so slashes, dots
// and percent signs in a name stay inside one query value. For example "../" becomes "%2E%2E%2F"
// and "%2e" becomes "%252e". hex has room for '%', two digits and the NUL.
std::string percent_escaped(const std::string& text) {
  std::string escaped;
  for (unsigned char ch : text) {
    if (std::isalnum(ch)) {
      escaped += static_cast<char>(ch);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", ch);
      escaped += hex;
    }
  }
  return escaped;
}

// Runs `body` with a window of the loopback server's start page whose downloads are counted.
void with_downloading_window(
    const std::function<void(shell::Window&, const LoopbackServer&, Downloads&)>& body) {
  LoopbackServer server;
  // A port of 0 means the loopback server did not start, so nothing below could load.
  ASSERT_NE(server.port(), 0);
  TestAppOptions options;
  options.remote_port = server.port();
  TestApp::run(std::move(options), [&](shell::App app, TestApp&) {
    // The record lives inside the run callback, so it outlives the window and the signal handlers
    // that point at it for the whole body.
    Downloads downloads;
    auto window = open_downloading(app, server, downloads);
    ASSERT_TRUE(window);
    body(*window, server, downloads);
  });
}

// The page downloads `url` in its top frame, or in a frame of its own.
void start_download(shell::Window& window, const std::string& url, bool in_frame) {
  // Dumping the URL as JSON yields a quoted, escaped string literal that goes into the script as
  // is. In a frame, the iframe's navigation becomes the download, so WebKit reports it as not from
  // the top frame. The script returns 0 only to give run_js a value; the result is dropped.
  const std::string quoted = nlohmann::json(url).dump();
  const std::string script = in_frame
                                 ? "const frame = document.createElement('iframe'); frame.src = " + quoted +
                                       "; document.body.appendChild(frame); return 0"
                                 : "location.href = " + quoted + "; return 0";
  (void)run_js(window, script);
}

TEST(Downloads, the_platforms_download_takes_a_new_name_and_another_sites_frame_saves_nothing) {
  with_downloading_window([](shell::Window& window, const LoopbackServer& server, Downloads& downloads) {
    struct Case {
      const char* what;
      std::string user_dirs;  // user-dirs.dirs; empty: none
      std::string folder;     // the download folder, under the case's home
    };
    // One case without user-dirs.dirs, where the folder is Downloads under the home, and one whose
    // XDG_DOWNLOAD_DIR points at $HOME/Fetched.
    const Case cases[] = {
        {"no user-dirs", "", "Downloads"},
        {"user-dirs", "# written by the desktop\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", "Fetched"},
    };
    for (const Case& c : cases) {
      CaseHome home(c.folder);
      if (!c.user_dirs.empty()) put(home.config() / "user-dirs.dirs", c.user_dirs);
      const fs::path folder = home.home() / c.folder;
      put(folder / "report.csv", "the user's report");
      put(folder / "statement.pdf", "the user's statement");
      // Resetting the record between cases restarts `ended` at zero, so the waits for 2 and then 3
      // count only this case's downloads.
      downloads = {};

      // Another site's frame: refused before it has a file.
      start_download(window, server.foreign_url("/download?name=statement.pdf&body=evil"), true);
      start_download(window, server.foreign_url("/download?name=evil.sh&body=evil"), true);
      // Refused downloads still end in WebKit, so two ends show that both requests were decided.
      ASSERT_TRUE(pump_until([&] { return downloads.ended == 2; }, 15s)) << c.what;
      ASSERT_EQ(downloads.asked.size(), 2u) << c.what;
      for (const auto& asked : downloads.asked)
        EXPECT_FALSE(asked.top_frame) << c.what << ": " << asked.url;

      // The platform's own, in the top frame: beside the user's file, never in its place.
      start_download(window, server.url("/download?name=report.csv&body=new%20report"), false);
      ASSERT_TRUE(pump_until([&] { return downloads.ended == 3; }, 15s)) << c.what;
      ASSERT_EQ(downloads.asked.size(), 3u);
      EXPECT_TRUE(downloads.asked.back().top_frame) << c.what;
      // report.csv already holds the user's file, so the new one is saved as "report (1).csv" in
      // the same folder, and only that path is reported as saved.
      EXPECT_EQ(downloads.saved, std::vector<std::string>{(folder / "report (1).csv").string()}) << c.what;
      EXPECT_EQ(files_in(folder),
                (std::map<std::string, std::string>{{"report.csv", "the user's report"},
                                                    {"report (1).csv", "new report"},
                                                    {"statement.pdf", "the user's statement"}}))
          << c.what;
      // Neither the refused script nor the new report may appear in the bare home folder.
      EXPECT_FALSE(fs::exists(home.home() / "evil.sh")) << c.what;
      EXPECT_FALSE(fs::exists(home.home() / "report.csv")) << c.what;
    }
  });
}

TEST(Downloads, a_name_with_folder_parts_or_a_leading_dot_lands_in_the_folder_under_a_plain_name) {
  with_downloading_window([](shell::Window& window, const LoopbackServer& server, Downloads& downloads) {
    CaseHome home("names");
    const fs::path folder = home.home() / "Downloads";
    put(home.home() / ".bashrc", "the user's shell");
    // Names that climb out of the folder, name a subfolder, are only dots, or carry pre-encoded
    // dots and a slash.
    const char* names[] = {"../../.bashrc", "sub/dir/.hidden.csv", "..", "%2e%2e%2f.profile"};
    int ended = 0;
    for (const char* name : names) {
      // Each download is waited for before the next starts, so `ended` and the saved paths follow
      // the names one by one.
      start_download(window, server.url("/download?body=x&name=" + percent_escaped(name)), false);
      ASSERT_TRUE(pump_until([&] { return downloads.ended == ended + 1; }, 15s)) << name;
      ++ended;
    }
    ASSERT_EQ(downloads.saved.size(), std::size(names));
    for (const auto& path : downloads.saved) {
      EXPECT_EQ(fs::path(path).parent_path(), folder) << path;
      EXPECT_NE(fs::path(path).filename().string().front(), '.') << path;
    }
    // The .bashrc beside the download folder must keep its content; operator[] gives an empty
    // string if the file is gone.
    EXPECT_EQ(files_in(home.home())[".bashrc"], "the user's shell");
    // One file per name shows that no two names were saved over each other.
    EXPECT_EQ(files_in(folder).size(), std::size(names));
  });
}

TEST(Downloads, a_download_whose_server_closes_midway_leaves_nothing) {
  with_downloading_window([](shell::Window& window, const LoopbackServer& server, Downloads& downloads) {
    CaseHome home("cut");
    const fs::path folder = home.home() / "Downloads";
    put(folder / "cut.bin", "the user's file");
    // The cut download is still asked for, but a broken transfer must not be reported as saved nor
    // leave a partial file, and the user's cut.bin of the same name stays untouched.
    start_download(window, server.url("/download-cut"), false);
    ASSERT_TRUE(pump_until([&] { return downloads.ended == 1; }, 30s));
    ASSERT_EQ(downloads.asked.size(), 1u);
    EXPECT_TRUE(downloads.saved.empty());
    EXPECT_EQ(files_in(folder), (std::map<std::string, std::string>{{"cut.bin", "the user's file"}}));
  });
}

}  // namespace
}  // namespace zvk::gtk_test
