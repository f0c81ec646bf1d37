// The real-window test executable. Started by ctest, it runs itself again under
//   fixtures/in_display.sh <itself> <args>   (a display and a session bus of its own)
// (with --wayland, a Wayland compositor of its own, when ZVK_TEST_WINDOW_SYSTEM=wayland)
// with HOME and the XDG folders in a fresh temporary folder, so that each test has a display, a private
// session bus and folders of its own. A failed test saves a screenshot of the display next to the test log.
// "--zvk-child <mode> ..." runs one of the child modes that the single-instance tests start.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "real_window_harness.h"

namespace zvk::gtk_test {
int run_child_mode(int argc, char** argv);
}

namespace {

int run_inside_display(int argc, char** argv) {
  char folder_template[] = "/tmp/zvk-gtk-test-XXXXXX";
  char* folder = mkdtemp(folder_template);
  if (!folder) return 2;
  std::string root = folder;
  for (const char* sub : {"/home", "/config", "/data", "/cache", "/runtime", "/share"}) {
    mkdir((root + sub).c_str(), 0700);
  }
  setenv("HOME", (root + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
  setenv("XDG_DATA_DIRS", (root + "/share:/usr/local/share:/usr/share").c_str(), 1);
  setenv("ZVK_GTK_TEST_INSIDE", "1", 1);
  if (!std::getenv("ZVK_GTK_TEST_ARTIFACTS")) {
    setenv("ZVK_GTK_TEST_ARTIFACTS", std::filesystem::current_path().c_str(), 1);
  }
  const std::string wrapper = ZVK_TEST_FIXTURES "/in_display.sh";
  std::vector<std::string> args = {wrapper};
  // ZVK_TEST_WINDOW_SYSTEM=wayland: on a headless Wayland compositor instead of an X display.
  const char* window_system = std::getenv("ZVK_TEST_WINDOW_SYSTEM");
  if (window_system && std::strcmp(window_system, "wayland") == 0) args.emplace_back("--wayland");
  args.push_back(zvk::gtk_test::this_executable());
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);
  std::vector<char*> child_argv;
  for (auto& a : args)
    child_argv.push_back(a.data());
  child_argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(wrapper.c_str(), child_argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Saves the display of a failed test as <artifacts>/<suite>.<test>.png. The capture runs in another
// process while this one keeps iterating its loop, so that the picture is the current one.
class ScreenshotOnFailure : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& info) override {
    if (!info.result()->Failed()) return;
    std::string path =
        zvk::gtk_test::artifacts_dir() + "/" + info.test_suite_name() + "." + info.name() + ".png";
    gchar* argv[] = {const_cast<gchar*>("import"), const_cast<gchar*>("-window"), const_cast<gchar*>("root"),
                     path.data(), nullptr};
    GPid pid = 0;
    if (!g_spawn_async(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                       nullptr, nullptr, &pid, nullptr)) {
      return;
    }
    bool done = false;
    g_child_watch_add(
        pid,
        [](GPid child, gint, gpointer data) {
          *static_cast<bool*>(data) = true;
          g_spawn_close_pid(child);
        },
        &done);
    zvk::gtk_test::pump_until([&] { return done; }, std::chrono::seconds(15));
    std::printf("screenshot of the failed test: %s\n", path.c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--zvk-child") == 0) return zvk::gtk_test::run_child_mode(argc, argv);
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
  if (!listing && !std::getenv("ZVK_GTK_TEST_INSIDE")) return run_inside_display(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new ScreenshotOnFailure);
  return RUN_ALL_TESTS();
}
