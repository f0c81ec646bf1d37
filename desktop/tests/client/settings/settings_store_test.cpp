/*
 * Tests the settings store that sits between the pages, the disk and the start-at-login entry.
 * apply_settings_patch patches the settings under the state's lock, sets the entry whenever the
 * patch names that switch, saves the file and then dispatches a settings-changed event to the
 * pages; a failing step skips the steps after it but leaves memory patched. desktop_settings_get
 * and desktop_settings_set give the page's view, which never holds the route.
 * load_desktop_settings reads the file at start, removes temporaries of ended writers and notes an
 * unreadable file so the first save keeps it. The work that follows a patch made off the main
 * thread runs on the main thread, with the newest settings.
 */
#include "client/settings/settings_store.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "client/page/navigation_update.h"
#include "client/settings/settings_listeners.h"
#include "headless_app.h"
#include "shell/window.h"

namespace zvk {
namespace {

using testing::HeadlessApp;
using testing::pump_until;
using P = DesktopSettingsPatch;

// Pages learn of a change through a script the window runs. This is the script's fixed start; the
// encoded settings info follows it, closed by " }));".
const std::string kEventPrefix =
    "window.dispatchEvent(new CustomEvent('zvk-desktop-settings-changed', { detail: ";

// Builds the main window at a local address, then fetches the headless backend's record of it;
// that record's scripts list shows what was dispatched to the page.
std::shared_ptr<shell::headless::HeadlessWindow> open_main(HeadlessApp& h) {
  auto built = shell::WindowBuilder(h.app(), "main", "http://127.0.0.1:14320/").build();
  EXPECT_TRUE(built);
  return h.backend().window("main");
}

// Keeps, in run order, only the scripts that start with kEventPrefix. rfind from position 0 tests
// the prefix without searching the rest of the string.
std::vector<std::string> settings_events(const shell::headless::HeadlessWindow& window) {
  std::vector<std::string> events;
  for (const auto& script : window.scripts) {
    if (script.rfind(kEventPrefix, 0) == 0) events.push_back(script);
  }
  return events;
}

TEST(SettingsStoreTest, APatchIsKeptInMemoryOnDiskInTheStartAtLoginEntryAndInEveryPage) {
  struct Case {
    const char* what;
    DesktopSettings before;
    P patch;
    DesktopSettings want;
    std::optional<bool> autostart;  // the entry afterwards; none: never asked
  };
  // The default settings are both start switches off, close to tray on and /trade, as the first
  // case's result shows. The entry is asked whenever the patch names startWithWindows, even for
  // the value already held. An empty patch still saves and announces, and start minimized alone
  // never reaches the entry.
  const Case cases[] = {
      {"start at login on", {}, P{true, {}, {}}, {true, false, true, "/trade"}, true},
      {"start at login off clears start minimized",
       {true, true, true, "/bots"},
       P{false, true, {}},
       {false, false, true, "/bots"},
       false},
      {"start minimized alone needs start at login",
       {},
       P{{}, true, {}},
       {false, false, true, "/trade"},
       std::nullopt},
      {"the entry is asked again for an unchanged value",
       {true, false, true, "/x"},
       P{true, {}, {}},
       {true, false, true, "/x"},
       true},
      {"an empty patch still saves and tells the page",
       {false, true, false, "/y"},
       P{},
       {false, true, false, "/y"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    HeadlessApp h;
    auto state = h.manage_state(c.before);
    auto window = open_main(h);
    // Each case uses a fresh app, so the entry list, the file and the window's scripts show only
    // this one patch.
    auto result = apply_settings_patch(h.app(), *state, c.patch);
    ASSERT_TRUE(result) << c.what << ": " << result.error().sentence();
    EXPECT_EQ(*result, c.want) << c.what;
    EXPECT_EQ(*state->desktop_settings.lock().guard, c.want) << c.what;
    // The disk holds exactly the encoder's form of the patched settings, route included.
    EXPECT_EQ(HeadlessApp::read(h.settings_path()), *encode_desktop_settings_file(c.want)) << c.what;
    if (c.autostart) {
      EXPECT_EQ(h.backend().autostart_entries.size(), *c.autostart ? 1u : 0u) << c.what;
      if (*c.autostart) {
        // A registered entry starts the program with the single --autostart argument.
        EXPECT_EQ(h.backend().autostart_entries.begin()->second.args,
                  std::vector<std::string>{"--autostart"});
      }
    } else {
      EXPECT_TRUE(h.backend().autostart_entries.empty()) << c.what;
    }
    auto events = settings_events(*window);
    ASSERT_EQ(events.size(), 1u) << c.what;
    // The one event carries the page's view: the info made from the settings, which leaves the
    // route out.
    EXPECT_EQ(events[0], kEventPrefix + encode_settings_info(make_desktop_settings_info(c.want)) + " }));")
        << c.what;
  }
}

TEST(SettingsStoreTest, AStartAtLoginFailureStopsBeforeTheSave) {
  for (bool enable : {true, false}) {
    HeadlessApp h;
    auto state = h.manage_state({true, true, true, "/trade"});
    auto window = open_main(h);
    // The backend's start-at-login call fails in both directions. The patch also turns closeToTray
    // off, which shows how far memory got.
    h.backend().failures.autostart = true;
    auto result = apply_settings_patch(h.app(), *state, P{enable, {}, false});
    ASSERT_FALSE(result);
    const std::string want =
        enable ? "Unable to enable Start with Windows: " : "Unable to disable Start with Windows: ";
    EXPECT_EQ(result.error().sentence().rfind(want, 0), 0u) << result.error().sentence();
    EXPECT_GT(result.error().sentence().size(), want.size()) << "the plug-in's cause follows";
    // Memory took the patch: turning the switch on keeps startMinimized true, turning it off
    // clears it, and closeToTray is false either way. No file is written (the read reports it
    // missing) and the page hears nothing.
    DesktopSettings patched{enable, enable, false, "/trade"};
    EXPECT_EQ(*state->desktop_settings.lock().guard, patched) << "memory stays patched";
    EXPECT_EQ(HeadlessApp::read(h.settings_path()), "<missing>");
    EXPECT_TRUE(settings_events(*window).empty());
  }
}

TEST(SettingsStoreTest, APoisonedSettingsLockChangesNothing) {
  HeadlessApp h;
  auto state = h.manage_state();
  auto window = open_main(h);
  // With the lock poisoned, the patch fails before any step: no entry, no file, no event. Reading
  // then fails with the same sentence.
  state->desktop_settings.poison_for_test();
  auto result = apply_settings_patch(h.app(), *state, P{true, true, false});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().sentence(), "Desktop settings lock is unavailable");
  EXPECT_TRUE(h.backend().autostart_entries.empty());
  EXPECT_EQ(HeadlessApp::read(h.settings_path()), "<missing>");
  EXPECT_TRUE(settings_events(*window).empty());
  auto got = desktop_settings_get(*state);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().sentence(), "Desktop settings lock is unavailable");
}

TEST(SettingsStoreTest, ASaveFailureKeepsMemoryPatchedAndSendsNoEvent) {
  HeadlessApp h;
  auto state = h.manage_state();
  auto window = open_main(h);
  // A folder at the settings file's path makes only the save fail. The in-memory change made
  // before it stays.
  std::filesystem::create_directories(h.settings_path());  // a folder where the file should be
  auto result = apply_settings_patch(h.app(), *state, P{{}, {}, false});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().sentence().rfind("Unable to write desktop settings: ", 0), 0u)
      << result.error().sentence();
  EXPECT_FALSE(state->desktop_settings.lock().guard->closeToTray);
  EXPECT_TRUE(settings_events(*window).empty());
}

TEST(SettingsStoreTest, WithoutATrayOrAWindowThePatchStillSucceeds) {
  HeadlessApp h;
  auto state = h.manage_state();
  // No tray is registered and no window is open, yet desktop_settings_set still answers with the
  // settings info: available, the windows platform, and the switches in file order.
  ASSERT_EQ(h.app().tray_by_id("main"), nullptr);
  auto result = desktop_settings_set(h.app(), *state, P{{}, {}, false});
  ASSERT_TRUE(result) << result.error().sentence();
  EXPECT_EQ(
      encode_settings_info(*result),
      R"({"available":true,"platform":"windows","startWithWindows":false,"startMinimized":false,"closeToTray":false})");
}

TEST(SettingsStoreTest, TheAnswersNeverCarryTheRoute) {
  HeadlessApp h;
  auto state = h.manage_state({true, false, true, "/secret"});
  auto info = desktop_settings_get(*state);
  ASSERT_TRUE(info);
  EXPECT_EQ(
      encode_settings_info(*info),
      R"({"available":true,"platform":"windows","startWithWindows":true,"startMinimized":false,"closeToTray":true})");
  // Re-dumping through nlohmann sorts the keys, which confirms the same five keys whatever their
  // order; the held route /secret is not among them.
  EXPECT_EQ(
      nlohmann::json::parse(encode_settings_info(*info)).dump(),
      R"({"available":true,"closeToTray":true,"platform":"windows","startMinimized":false,"startWithWindows":true})");
}

// Four threads each make 30 patches that flip closeToTray. Through (n + t) % 2 the threads
// disagree at each step, so the final value depends on how they interleave.
TEST(SettingsStoreTest, ConcurrentPatchesEndWithTheNewestSettingsOnDisk) {
  HeadlessApp h;
  auto state = h.manage_state();
  std::vector<std::thread> threads;
  std::atomic<int> running{4};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 30; ++n)
        (void)apply_settings_patch(h.app(), *state, P{{}, {}, (n + t) % 2 == 0});
      --running;
    });
  }
  // The announcements of patches made off the main thread run on it.
  EXPECT_TRUE(pump_until(
      h.backend(), [&] { return running == 0; }, std::chrono::seconds(60)));
  // The threads are joined only after the pump loop has seen all four finish, so their patches'
  // main-thread work could run in the meantime.
  for (auto& t : threads)
    t.join();
  DesktopSettings in_memory = *state->desktop_settings.lock().guard;
  // Whichever patch landed last, the file must match what memory holds, with no older save left on
  // disk after a newer one.
  EXPECT_EQ(HeadlessApp::read(h.settings_path()), *encode_desktop_settings_file(in_memory));
}

TEST(SettingsStoreTest, LoadingReadsTheRoamingFolderAndFallsBackToTheDefaults) {
  HeadlessApp h;
  // An empty folder gives the defaults. A file without lastRoute gets /trade. A byte-order mark
  // makes the file unreadable, so the defaults come back.
  EXPECT_EQ(load_desktop_settings(h.app()), DesktopSettings{});
  HeadlessApp::write(h.settings_path(),
                     R"({"startWithWindows":true,"startMinimized":true,"closeToTray":false})");
  EXPECT_EQ(load_desktop_settings(h.app()), (DesktopSettings{true, true, false, "/trade"}));
  HeadlessApp::write(h.settings_path(), "\xEF\xBB\xBF{}");
  EXPECT_EQ(load_desktop_settings(h.app()), DesktopSettings{});
}

// What saves cut short by a kill left in the folder goes at load; what a running writer has stays.
TEST(SettingsStoreTest, LoadingRemovesTheTemporaryFilesOfEndedWriters) {
  HeadlessApp h;
  const auto folder = h.settings_path().parent_path();
  // Forks a child that exits at once and reaps it, which gives a process id whose process has
  // ended.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // A temporary's name carries the writer's process id after zvk-tmp-, followed by further fields;
  // this one names the ended child.
  const std::string ended = "zvk-tmp-" + std::to_string(child) + "-7-00000000000000ff";
  // Temporaries of both the settings save and the window-state save are expected to be removed.
  const std::vector<std::string> left = {".desktop-settings.json." + ended + ".tmp",
                                         "..window-state.json." + ended + ".tmp"};
  // The user's files, some named like the writer's temporaries.
  const std::vector<std::string> mine = {"notes.tmp", ".notes.json." + ended + ".tmp",
                                         "my-notes-" + ended + "XX.txt"};
  for (const auto& name : left)
    HeadlessApp::write(folder / name, "{");
  for (const auto& name : mine)
    HeadlessApp::write(folder / name, "mine");
  // No settings file exists, so the load still gives the defaults while it clears the folder.
  EXPECT_EQ(load_desktop_settings(h.app()), DesktopSettings{});
  for (const auto& name : left)
    EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
  for (const auto& name : mine)
    EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
}

// While it lives, this thread reads files as a user without the power to pass over a file's mode (the
// capabilities are the thread's own: the tests run as root, who reads a file of mode 000 otherwise).
class WithoutFileModeOverride {
 public:
  // Reads the thread's capability sets (version 3 uses two data words) and clears CAP_DAC_OVERRIDE
  // and CAP_DAC_READ_SEARCH from the effective set only. The permitted set still holds them, so
  // the destructor can raise them again.
  WithoutFileModeOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    // If capget fails, saved_ stays zeroed and active_ stays false, so nothing is restored later.
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    // Both capability numbers are below 32, so they sit in the first data word.
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~WithoutFileModeOverride() {
    // Restores the saved sets only when the lowering succeeded.
    if (active_) (void)::syscall(SYS_capset, &header_, saved_);
  }
  // A copy would restore the saved sets a second time, so copying is forbidden.
  WithoutFileModeOverride(const WithoutFileModeOverride&) = delete;
  WithoutFileModeOverride& operator=(const WithoutFileModeOverride&) = delete;
  bool active() const { return active_; }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

// A settings file the start could not read is the user's: the defaults hold in memory, and the first
// save (here a route the page reports) keeps the file, byte for byte, beside the new one.
TEST(SettingsStoreTest, TheFirstSaveKeepsTheSettingsFileTheStartCouldNotRead) {
  const std::string valid = R"({"startWithWindows":true,"startMinimized":true,"closeToTray":false})";
  struct Case {
    const char* what;
    std::string bytes;
    bool unreadable_mode = false;  // mode 000
    bool older_kept_file = false;  // a kept file of an earlier start is there
  };
  // The parser refuses three cases: a byte-order mark, a string switch, and a file over
  // kMaxDesktopSettingsFileBytes. The open refuses the fourth. The second case also finds a kept
  // file from an earlier start, which the new copy replaces.
  const Case cases[] = {
      {"a byte-order mark", "\xEF\xBB\xBF" + valid},
      {"a switch written \"no\"",
       R"({"startWithWindows":"no","startMinimized":false,"closeToTray":true,"lastRoute":"/bots"})", false,
       true},
      {"padded past 64 KiB", valid + std::string(kMaxDesktopSettingsFileBytes, ' ')},
      {"mode 000", valid, true},
  };
  for (const Case& c : cases) {
    HeadlessApp h;
    const auto path = h.settings_path();
    // The kept copy's name is the settings path with .unreadable appended.
    auto kept = path;
    kept += ".unreadable";
    HeadlessApp::write(path, c.bytes);
    if (c.older_kept_file) HeadlessApp::write(kept, "an older kept file");
    if (c.unreadable_mode) {
      ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    }

    DesktopSettings loaded;
    {
      // Capabilities are dropped only inside this block, so the later chmod and reads run with the
      // usual powers.
      WithoutFileModeOverride as_user;
      // access() would judge root by the permitted capabilities; an open is what the load does.
      const int probe = c.unreadable_mode ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
      if (probe >= 0) ::close(probe);
      if (probe >= 0) {
        ADD_FAILURE() << c.what << ": this test cannot make the file unreadable (capabilities: "
                      << (as_user.active() ? "dropped" : "kept") << ")";
        // If the open still succeeds, the case cannot test what it is meant to, so it fails and
        // moves on. Leaving the block runs as_user's destructor, which restores the capabilities.
        continue;
      }
      loaded = load_desktop_settings(h.app());
    }
    EXPECT_EQ(loaded, DesktopSettings{}) << c.what;
    // The load writes no copy; the copy is made only at the first save.
    EXPECT_FALSE(std::filesystem::exists(kept) && !c.older_kept_file) << c.what << ": nothing at the start";

    auto state = h.manage_state(loaded);
    ::testing::internal::CaptureStderr();
    // Each route report is a navigation update that saves the settings with the new route, so the
    // defaults plus /orders end up on disk.
    ASSERT_TRUE(desktop_navigation_update(h.app(), *state, {"/bots"})) << c.what;
    ASSERT_TRUE(desktop_navigation_update(h.app(), *state, {"/orders"})) << c.what;
    const std::string said = ::testing::internal::GetCapturedStderr();

    if (c.unreadable_mode) {
      // The kept file also has mode 000, so it is made readable before its bytes are compared.
      ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
    }
    EXPECT_EQ(HeadlessApp::read(kept), c.bytes) << c.what << ": the user's file, intact";
    EXPECT_EQ(HeadlessApp::read(path), *encode_desktop_settings_file({false, false, true, "/orders"}))
        << c.what;
    EXPECT_EQ(said, "ZVK Quorvel could not read its settings file and kept it as " + kept.string() + "\n")
        << c.what << ": said once";

    // The next start reads the new file and leaves the kept one where it is.
    EXPECT_EQ(load_desktop_settings(h.app()), (DesktopSettings{false, false, true, "/orders"})) << c.what;
    EXPECT_EQ(HeadlessApp::read(kept), c.bytes) << c.what;
  }
}

TEST(SettingsStoreTest, AFileTheStartReadOrFoundMissingIsReplacedWithoutACopy) {
  // Whether the start found the file missing or read it, the save replaces it in place. Nothing is
  // printed, no .unreadable copy appears, and startWithWindows is true only when the file was
  // there.
  for (bool present : {false, true}) {
    HeadlessApp h;
    if (present)
      HeadlessApp::write(h.settings_path(), *encode_desktop_settings_file({true, false, true, "/x"}));
    auto state = h.manage_state(load_desktop_settings(h.app()));
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(desktop_navigation_update(h.app(), *state, {"/bots"}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(std::filesystem::exists(h.settings_path().string() + ".unreadable")) << present;
    EXPECT_EQ(HeadlessApp::read(h.settings_path()),
              *encode_desktop_settings_file({present, false, true, "/bots"}));
  }
}

// The start-at-login entry, the tray and the pages belong to the main thread: what follows a patch made
// on another thread (an engine request's) runs there, with the settings as they stand then, so that a
// patch the main thread made in the meantime is not undone by the older one.
TEST(SettingsStoreTest, APatchFromAnotherThreadIsKeptOnTheMainThreadWithTheNewestSettings) {
  HeadlessApp h;
  // The state is built and managed directly, so the test holds the same state the listeners
  // receive.
  auto state = std::make_shared<DesktopState>(DesktopSettings{}, false);
  ASSERT_TRUE(h.app().manage(state));
  struct Heard {
    bool on_main;
    DesktopSettings settings;
  };
  auto heard = std::make_shared<std::vector<Heard>>();
  auto heard_lock = std::make_shared<std::mutex>();
  // The listener records, under its own mutex, whether it ran on the main thread and which
  // settings it got. The shared pointers keep that record alive inside the stored callback.
  register_settings_listeners(
      h.app(), {[heard, heard_lock](const shell::App& app, DesktopState&, const DesktopSettings& settings) {
        std::lock_guard hold(*heard_lock);
        heard->push_back({app.runtime().on_main_thread(), settings});
        return ok_status();
      }});

  std::atomic<bool> done{false};
  // Starts as an error, so a thread that never assigns it fails the check.
  Result<DesktopSettings> from_engine = Error("not run");
  std::thread engine([&] {
    from_engine = apply_settings_patch(h.app(), *state, P{true, {}, false});
    done = true;
  });
  // Once the other thread's patch is in memory (the main thread running nothing of it yet), the main
  // thread makes the newer one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Spins for up to ten seconds until the engine's patch (closeToTray false) shows in memory. Its
  // follow-up work is still waiting, because the main thread is not pumping.
  while (desktop_settings_or_defaults(*state).closeToTray && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_FALSE(desktop_settings_or_defaults(*state).closeToTray) << "the other thread's patch came";
  // The main thread's newer patch turns startWithWindows off and closeToTray back on, and its
  // follow-up runs here at once.
  ASSERT_TRUE(apply_settings_patch(h.app(), *state, P{false, {}, true}));
  // Pumping lets the engine patch's queued work run now, reading the settings as they stand after
  // the newer patch.
  EXPECT_TRUE(pump_until(h.backend(), [&] { return done.load(); }));
  engine.join();
  ASSERT_TRUE(from_engine) << from_engine.error().sentence();
  EXPECT_EQ(*from_engine, (DesktopSettings{true, false, false, "/trade"})) << "the answer is the patch made";

  const DesktopSettings newest = desktop_settings_or_defaults(*state);
  EXPECT_EQ(newest, (DesktopSettings{false, false, true, "/trade"}));
  // The queued work set the entry from the newest settings, which have it off, not from the
  // engine's true, so no entry is left.
  EXPECT_TRUE(h.backend().autostart_entries.empty()) << "the entry follows the newest settings";
  EXPECT_EQ(HeadlessApp::read(h.settings_path()), *encode_desktop_settings_file(newest));
  std::lock_guard hold(*heard_lock);
  // There is one announcement per patch, both on the main thread, and the later one carries the
  // newest settings.
  ASSERT_EQ(heard->size(), 2u);
  for (const Heard& one : *heard)
    EXPECT_TRUE(one.on_main) << "a listener ran off the main thread";
  EXPECT_EQ(heard->back().settings, newest) << "the last announcement tells the newest settings";
}

// Off the main thread what follows the patch must hold the state it touches: only the registered one.
TEST(SettingsStoreTest, APatchOffTheMainThreadOfAStateNotTheApplicationsIsRefused) {
  HeadlessApp h;
  h.manage_state();
  // A state the app does not manage: off the main thread, the work that follows the patch cannot
  // be handed over, so the patch is refused with kSettingsKeptOffMain.
  DesktopState other(DesktopSettings{}, false);
  Result<DesktopSettings> patched = Error("not run");
  std::thread engine([&] { patched = apply_settings_patch(h.app(), other, P{{}, {}, false}); });
  engine.join();
  ASSERT_FALSE(patched);
  EXPECT_EQ(patched.error().sentence(), kSettingsKeptOffMain);
}

}  // namespace
}  // namespace zvk
