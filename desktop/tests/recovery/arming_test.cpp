// The client's half: arming against stand-in supervisors (scripts that confirm, fail or hang), the
// pruning of stale records, the intents at the end of the client and the hand-off.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "recovery/recovery.h"
#include "recovery/slot_arming.h"
#include "support/files.h"
#include "test_dir.h"

namespace zvk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zvk::test::TestDir;

// Lists a folder's entry names in sorted order. Tests can then compare a folder's whole contents
// with an exact vector, whatever order the directory yields them in. An empty result means every
// record was removed.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Splits text at newlines with getline, so a trailing newline gives no empty last element. This
// turns the argv file, which holds one argument per line, back into a vector.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    lines.push_back(l);
  return lines;
}

// A stand-in supervisor: a shell script given the supervisor's command line. It records its arguments
// in "argv" beside itself, then runs `body` ($6 is the ready file).
class StandInSupervisor {
 public:
  // Writes the script at supervisor.sh. Its first line prints each argument on its own line into
  // the argv file, and then the given body runs. The ready file is the sixth argument because the
  // expected command line puts it after the flag, the pid and the intent, history and log paths.
  StandInSupervisor(const TestDir& dir, const std::string& body)
      : path_(dir / "supervisor.sh"), argv_(dir / "argv") {
    std::ofstream(path_) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << argv_.string()
                         << "'\n"
                         << body << "\n";
    // owner_all makes the script executable, which spawning it by its path needs.
    fs::permissions(path_, fs::perms::owner_all);
  }
  const fs::path& path() const { return path_; }
  // A missing argv file reads as an empty list, so a script that never ran compares unequal to any
  // expected command line.
  std::vector<std::string> argv() const { return lines_of(read_file(argv_).value_or("")); }

 private:
  fs::path path_, argv_;
};

// Uses the fixed pid 4242 and suffix 255 so record names are predictable. 255 is ff in sixteen
// zero-padded hex digits, which gives intent-4242-00000000000000ff.state.
ArmingPlan plan_for(const TestDir& dir, const fs::path& executable,
                    std::vector<std::string> client_args = {"zvk"}) {
  fs::create_directories(dir / "crash-recovery");
  ArmingPlan plan;
  plan.folder = dir / "crash-recovery";
  plan.executable = executable;
  plan.client_args = std::move(client_args);
  plan.client_pid = 4242;
  plan.suffix = 255;
  return plan;
}

// Sets both the access and the modification time to now minus age through utimensat, which follows
// links here. The ASSERT only returns from this helper, so the calling test goes on even if it
// fails.
void set_age(const fs::path& path, std::chrono::seconds age) {
  const auto when = std::chrono::system_clock::now() - age;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Each case shows one rule. The first element is never forwarded, even when it is a start-mode
// flag. Only the exact spellings pass: no other letter case, no =value and no leading space. Order
// and repeats are kept, and unknown flags and URLs are dropped.
TEST(ForwardedLaunchArgs, OnlyExactStartModeArgumentsInOrderWithRepeats) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{"zvk", "--start-minimized", "--own-flag", "--autostart", "--start-minimized"},
       {"--start-minimized", "--autostart", "--start-minimized"}},
      {{"zvk", "--Autostart", "--autostart=1", " --autostart", "zvk-quorvel://x"}, {}},
      {{"--autostart"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(forwarded_launch_args(c.args), c.want) << ::testing::PrintToString(c.args);
}

// The suffix is printed as sixteen lower-case hex digits with leading zeros, while the pid is
// printed in decimal with no padding.
TEST(RecordNames, CarryThePidAndSixteenHexDigits) {
  EXPECT_EQ(intent_file_name(4242, 255), "intent-4242-00000000000000ff.state");
  EXPECT_EQ(ready_file_name(4242, 255), "ready-4242-00000000000000ff.state");
  EXPECT_EQ(intent_file_name(1, 0xfedcba9876543210ull), "intent-1-fedcba9876543210.state");
}

// A name counts only if it is restart-history.json or a canonical intent record. The pid must be
// decimal, without a sign or leading zeros, and must fit 32 bits, so 4294967296 is rejected. The
// suffix must be exactly sixteen lower-case hex digits, the separators must be dashes, and nothing
// may follow .state. Ready records and writers' temporaries never count.
TEST(RecordNames, OnlyTheHistoryAndIntentRecordsAreReplacedWhole) {
  struct Case {
    std::string name;
    bool replaced;
  };
  const Case cases[] = {
      {"restart-history.json", true},
      {intent_file_name(4242, 255), true},
      {intent_file_name(1, 0xfedcba9876543210ull), true},
      {intent_file_name(0, 1), true},
      {ready_file_name(4242, 255), false},
      {".restart-history.json", false},
      {"restart-history.json.bak", false},
      {"intent-04242-00000000000000ff.state", false},
      {"intent--00000000000000ff.state", false},
      {"intent-+1-00000000000000ff.state", false},
      {"intent-4294967296-00000000000000ff.state", false},
      {"intent-4242-00000000000000FF.state", false},
      {"intent-4242-0000000000000ff.state", false},
      {"intent-4242-00000000000000ff.state.x", false},
      {"intent-4242_00000000000000ff.state", false},
      {"intent-tmp-restart-history.json.0123456789abcdef.state", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_replaced_recovery_file_name(c.name), c.replaced) << c.name;
}

// At arming the temporaries that killed writers left in the crash-recovery folder go, and no other file.
TEST(Arming, RemovesOnlyTheTemporariesOfTheFoldersOwnFiles) {
  TestDir dir;
  StandInSupervisor supervisor(dir, "printf 'ready\\n' > \"$6\"\nexec sleep 30");
  ArmingPlan plan = plan_for(dir, supervisor.path(), {"zvk"});
  // A forked child that exits at once and is reaped gives a pid that no longer runs. The
  // temporaries named with it therefore belong to a writer that has ended.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // Each temporary below is a base name with intent-tmp- in front and this suffix behind.
  const std::string ended = ".zvk-tmp-" + std::to_string(child) + "-7-00000000000000ff.state";
  struct Case {
    std::string name;
    bool stays;
  };
  // Only temporaries whose base name is_replaced_recovery_file_name accepts are removed. The ones
  // for a ready record or an unrelated file stay, and so does a name with a malformed suffix.
  const Case cases[] = {
      {"intent-tmp-restart-history.json" + ended, false},
      {"intent-tmp-intent-17-0000000000000011.state" + ended, false},
      {"intent-tmp-ready-17-0000000000000011.state" + ended, true},
      {"intent-tmp-my-notes.txt" + ended, true},
      {"my-notes-zvk-tmp-4000000-1-0123456789abcdefXX.state", true},
  };
  ASSERT_TRUE(create_dirs(plan.folder).ok());
  for (const Case& c : cases)
    ASSERT_TRUE(append_file(plan.folder / c.name, "x").ok()) << c.name;
  auto handle = arm_crash_recovery_with(plan);
  ASSERT_TRUE(handle.ok()) << handle.error().sentence();
  for (const Case& c : cases)
    EXPECT_EQ(fs::exists(plan.folder / c.name), c.stays) << c.name;
  // The script sleeps for 30 s after confirming, so it is killed and waited for to end the test
  // with no process left behind.
  ASSERT_TRUE(handle->process.kill().ok());
  (void)handle->process.wait();
}

// Ages are set through the modification time. With the cutoff at now minus kStaleRecordSeconds,
// the 48 h and 25 h intent, ready and temporary records go, and the 23 h and 1 h records stay.
// Names outside the record forms stay at any age.
TEST(Pruning, RemovesOnlyStaleIntentAndReadyRecords) {
  TestDir dir;
  struct Entry {
    const char* name;
    std::chrono::seconds age;
    bool stays;
  };
  const Entry entries[] = {
      {"intent-1-0000000000000001.state", 48h, false},
      {"ready-1-0000000000000001.state", 1h, true},
      {"ready-2-0000000000000002.state", 25h, false},
      {"intent-tmp-restart-history.json.x1.state", 25h, false},  // a writer's temporary file
      {"intent-2.txt", 48h, true},
      {"notes.state", 48h, true},
      {"restart-history.json", 48h, true},
      {"crash-recovery.log", 48h, true},
      {"intent-3-0000000000000003.state", 23h, true},
  };
  for (const auto& e : entries) {
    std::ofstream(dir / e.name) << "armed\n";
    set_age(dir / e.name, e.age);
  }
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  prune_stale_recovery_records(dir.path(), now - kStaleRecordSeconds);
  for (const auto& e : entries)
    EXPECT_EQ(fs::exists(dir / e.name), e.stays) << e.name;
  prune_stale_recovery_records(dir / "missing", now);  // a folder that cannot be listed is passed over
}

TEST(Arming, AConfirmedSupervisorGivesTheHandleWithTheFixedCommandLine) {
  TestDir dir;
  StandInSupervisor supervisor(dir, "printf 'ready\\n' > \"$6\"\nexec sleep 30");
  // --x is not forwarded, so the command line ends with just the two start-mode flags after the --
  // separator.
  ArmingPlan plan = plan_for(dir, supervisor.path(), {"zvk", "--start-minimized", "--x", "--autostart"});
  auto handle = arm_crash_recovery_with(plan);
  ASSERT_TRUE(handle.ok()) << handle.error().sentence();
  const fs::path folder = plan.folder;
  EXPECT_EQ(handle->intent_path, folder / "intent-4242-00000000000000ff.state");
  EXPECT_EQ(handle->history_path, folder / "restart-history.json");
  // After a successful arming the intent holds armed. The ready file the script wrote is gone
  // because the client deletes it once it has seen it.
  EXPECT_EQ(read_file(handle->intent_path).value_or(""), "armed\n");
  EXPECT_FALSE(fs::exists(folder / "ready-4242-00000000000000ff.state"))
      << "the client removes the ready file";
  // The script is spawned as the executable itself. Its arguments are the supervisor flag, the
  // client pid, the intent, history, log and ready paths, and the executable to relaunch, followed
  // by -- and the forwarded arguments.
  const std::vector<std::string> want = {"--zvk-crash-supervisor",
                                         "4242",
                                         (folder / "intent-4242-00000000000000ff.state").string(),
                                         (folder / "restart-history.json").string(),
                                         (folder / "crash-recovery.log").string(),
                                         (folder / "ready-4242-00000000000000ff.state").string(),
                                         supervisor.path().string(),
                                         "--",
                                         "--start-minimized",
                                         "--autostart"};
  EXPECT_EQ(supervisor.argv(), want);
  ASSERT_TRUE(handle->process.kill().ok());
  (void)handle->process.wait();
}

// Each case runs in its own folder. The expected sentence tells an exit code apart from a signal,
// and kill -9 $$ makes the shell kill itself.
TEST(Arming, ASupervisorThatEndsOrHangsBeforeConfirmingLeavesNothing) {
  struct Case {
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {"exit 1", "Desktop crash recovery exited before it was ready: exit code: 1"},
      {"exit 0", "Desktop crash recovery exited before it was ready: exit code: 0"},
      {"kill -9 $$", "Desktop crash recovery exited before it was ready: signal: 9"},
      {"exec sleep 30", "Desktop crash recovery did not become ready in time"},
  };
  for (const auto& c : cases) {
    TestDir dir;
    StandInSupervisor supervisor(dir, c.body);
    ArmingPlan plan = plan_for(dir, supervisor.path());
    // The manual clock lets the 5 s limit pass at once; the hanging stand-in is killed and reaped.
    ManualClock clock;
    std::optional<Result<CrashSupervisorHandle>> armed;
    // Only the hanging case gets the manual clock, because the other scripts end by themselves and
    // never reach the limit.
    if (std::string_view(c.body).starts_with("exec")) {
      armed.emplace(arm_crash_recovery_with(plan, clock));
      EXPECT_GE(clock.slept(), 4900ms) << c.body;
    } else {
      armed.emplace(arm_crash_recovery_with(plan));
    }
    ASSERT_FALSE(armed->ok()) << c.body;
    EXPECT_EQ(armed->error().sentence(), c.error);
    // An empty folder shows that the intent, and any ready file, were removed again on failure.
    EXPECT_TRUE(folder_names(plan.folder).empty())
        << c.body << ": " << ::testing::PrintToString(folder_names(plan.folder));
  }
}

TEST(Arming, AConfirmationAwaitedLaterCountsItsLimitFromTheStart) {
  {
    TestDir dir;
    StandInSupervisor supervisor(dir, "exec sleep 30");
    ArmingPlan plan = plan_for(dir, supervisor.path());
    ManualClock clock;
    // Starting and awaiting are separate steps, and the intent already holds armed between them.
    auto started = start_crash_supervisor_with(plan, clock);
    ASSERT_TRUE(started.ok()) << started.error().sentence();
    EXPECT_EQ(read_file(started->intent_path).value_or(""), "armed\n") << "armed before the wait";
    clock.advance(3s);  // the client's own start goes on meanwhile
    auto armed = await_crash_supervisor_ready(std::move(started).value(), clock);
    ASSERT_FALSE(armed.ok());
    EXPECT_EQ(armed.error().sentence(), "Desktop crash recovery did not become ready in time");
    // The limit is counted from the start. With 3 s advanced before the wait, only about 2 s of
    // the 5 s remain to be slept, which falls within 1900 to 2100 ms.
    EXPECT_GE(clock.slept(), 1900ms);
    EXPECT_LE(clock.slept(), 2100ms);
    EXPECT_TRUE(folder_names(plan.folder).empty()) << ::testing::PrintToString(folder_names(plan.folder));
  }
  {
    TestDir dir;
    StandInSupervisor supervisor(dir, "printf 'ready\\n' > \"$6\"\nexec sleep 30");
    ArmingPlan plan = plan_for(dir, supervisor.path());
    auto started = start_crash_supervisor_with(plan);
    ASSERT_TRUE(started.ok()) << started.error().sentence();
    auto handle = await_crash_supervisor_ready(std::move(started).value());
    ASSERT_TRUE(handle.ok()) << handle.error().sentence();
    EXPECT_EQ(read_file(handle->intent_path).value_or(""), "armed\n");
    // The client removes the ready file after confirmation, so one entry is left.
    EXPECT_EQ(folder_names(plan.folder).size(), 1u) << "only the intent stays";
    ASSERT_TRUE(handle->process.kill().ok());
    (void)handle->process.wait();
  }
}

TEST(Arming, StartAndWriteFailuresAreSentencesOfTheirStep) {
  TestDir dir;
  // A missing executable fails the start step, and the intent written before it is removed again.
  ArmingPlan plan = plan_for(dir, dir / "no-such-executable");
  auto missing = arm_crash_recovery_with(plan);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().sentence().starts_with("Unable to start desktop crash recovery: "))
      << missing.error().sentence();
  EXPECT_TRUE(folder_names(plan.folder).empty()) << "the intent file is removed again";

  // The folder now points at a directory that was never created, so writing the intent fails. That
  // failure is reported as the arming step.
  plan.folder = dir / "no-such-folder";
  auto unwritable = arm_crash_recovery_with(plan);
  ASSERT_FALSE(unwritable.ok());
  EXPECT_TRUE(unwritable.error().sentence().starts_with("Unable to arm desktop crash recovery: "))
      << unwritable.error().sentence();
}

// The stale records go and "armed" is written before the executable is resolved; a failure to
// resolve it leaves the intent file for a later arming to prune.
TEST(Arming, AnUnresolvableExecutableLeavesTheArmedIntent) {
  TestDir dir;
  // An empty executable path, with resolve_executable set, makes arming call the resolver. The
  // lambda notes whether the intent already holds armed at that moment and then fails.
  ArmingPlan plan = plan_for(dir, {});
  bool resolved_after_armed = false;
  plan.resolve_executable = [&]() -> Result<fs::path> {
    resolved_after_armed = read_file(plan.folder / intent_file_name(4242, 255)).value_or("") == "armed\n";
    return Error("no link");
  };
  const fs::path stale = plan.folder / "intent-1-0000000000000001.state";
  std::ofstream(stale) << "armed\n";
  set_age(stale, 48h);
  auto armed = arm_crash_recovery_with(plan);
  ASSERT_FALSE(armed.ok());
  EXPECT_EQ(armed.error().sentence(), "Unable to resolve the desktop executable: no link");
  EXPECT_TRUE(resolved_after_armed);
  // The 48 h stale record was pruned before resolution, and the new intent is left in place.
  EXPECT_EQ(folder_names(plan.folder), std::vector<std::string>{intent_file_name(4242, 255)});
  EXPECT_EQ(read_file(plan.folder / intent_file_name(4242, 255)).value_or(""), "armed\n");
}

// The StandInSupervisor object holds only paths, so the script file stays in dir after the object
// goes out of scope.
Result<CrashSupervisorHandle> armed_stand_in(const TestDir& dir, const std::string& body) {
  StandInSupervisor supervisor(dir, body);
  return arm_crash_recovery_with(plan_for(dir, supervisor.path()));
}

TEST(Intents, AnExitRequestRecordsRestartOnlyForTheRestartCode) {
  // Only 2147483647 maps to Restart. Every other code maps to CleanExit, and so does an absent
  // code.
  EXPECT_EQ(exit_intent_for(2147483647), RecoveryIntent::Restart);
  EXPECT_EQ(exit_intent_for(0), RecoveryIntent::CleanExit);
  EXPECT_EQ(exit_intent_for(1), RecoveryIntent::CleanExit);
  EXPECT_EQ(exit_intent_for(std::nullopt), RecoveryIntent::CleanExit);
}

TEST(Intents, AreWrittenForTheHandleInTheSlotOnly) {
  TestDir dir;
  // This script exits after confirming, so the test needs no kill at its end.
  auto handle = armed_stand_in(dir, "printf 'ready\\n' > \"$6\"");
  ASSERT_TRUE(handle.ok()) << handle.error().sentence();
  const fs::path intent = handle->intent_path;

  // A default slot holds no handle, so recording an intent for it does nothing and reports
  // nothing.
  CrashSupervisorSlot empty;
  record_recovery_intent(empty, RecoveryIntent::CleanExit);  // nothing to write to

  CrashSupervisorSlot slot;
  ASSERT_TRUE(store_crash_supervisor(slot, std::move(handle).value()).ok());
  record_recovery_intent(slot, RecoveryIntent::Restart);
  EXPECT_EQ(read_file(intent).value_or(""), "restart\n");
  record_recovery_intent(slot, RecoveryIntent::CleanExit);
  EXPECT_EQ(read_file(intent).value_or(""), "clean_exit\n");

  // After poison_for_test the slot writes no intent. APoisonedSlotRefusesANewHandle shows that it
  // also refuses a new handle.
  slot.poison_for_test();
  record_recovery_intent(slot, RecoveryIntent::Armed);
  EXPECT_EQ(read_file(intent).value_or(""), "clean_exit\n") << "a poisoned slot writes nothing";
}

// While a supervisor is armed for an empty slot, an intent recorded for the slot reaches its intent
// file: as its first word when recorded before that was written, else over "armed".
TEST(Intents, AreWrittenForASupervisorBeingArmedForTheSlot) {
  struct Case {
    const char* name;
    bool before_first_word;
  };
  const Case cases[] = {{"before its first word", true}, {"after its first word", false}};
  for (const Case& c : cases) {
    TestDir dir;
    StandInSupervisor supervisor(dir, "printf 'ready\\n' > \"$6\"");
    ArmingPlan plan = plan_for(dir, supervisor.path());
    CrashSupervisorSlot slot;
    std::optional<SlotArming> arming;
    // The SlotArming is built from the guard of a lock taken inside this statement.
    arming.emplace(slot.lock().guard);
    if (c.before_first_word) record_recovery_intent(slot, RecoveryIntent::CleanExit);
    // The plan's first intent goes through the arming. So an intent recorded before the start is
    // written as the first word in place of armed.
    plan.write_first_intent = arming->first_intent_writer();
    auto started = start_crash_supervisor_with(plan);
    ASSERT_TRUE(started.ok()) << c.name << ": " << started.error().sentence();
    if (!c.before_first_word) record_recovery_intent(slot, RecoveryIntent::CleanExit);
    EXPECT_EQ(read_file(started->intent_path).value_or(""), "clean_exit\n") << c.name;
    auto handle = await_crash_supervisor_ready(std::move(started).value());
    ASSERT_TRUE(handle.ok()) << c.name << ": " << handle.error().sentence();
    {
      auto locked = slot.lock();
      // finish runs under a fresh lock. Afterwards the slot no longer reaches this intent file,
      // because the handle itself was never stored in it.
      arming->finish(locked.guard);
    }
    record_recovery_intent(slot, RecoveryIntent::Restart);
    EXPECT_EQ(read_file(handle->intent_path).value_or(""), "clean_exit\n")
        << c.name << ": a finished arming is no longer written to";
    (void)handle->process.wait();
  }
}

TEST(Intents, APoisonedSlotRefusesANewHandle) {
  TestDir dir;
  auto handle = armed_stand_in(dir, "printf 'ready\\n' > \"$6\"");
  ASSERT_TRUE(handle.ok()) << handle.error().sentence();
  CrashSupervisorSlot slot;
  slot.poison_for_test();
  auto stored = store_crash_supervisor(slot, std::move(handle).value());
  ASSERT_FALSE(stored.ok());
  // store_crash_supervisor reports this sentence when the slot is poisoned.
  EXPECT_EQ(stored.error().sentence(), "Desktop crash supervisor state is unavailable");
}

TEST(Handoff, AnEndedSupervisorSucceedsAtOnceAndTheHistoryGoes) {
  TestDir dir;
  auto handle = armed_stand_in(dir, "printf 'ready\\n' > \"$6\"");
  ASSERT_TRUE(handle.ok()) << handle.error().sentence();
  // Waiting first means the supervisor has already ended. Hand-off then needs no sleep, and the
  // manual clock stays at 0 ms.
  ASSERT_TRUE(handle->process.wait().ok());
  std::ofstream(handle->history_path) << R"({"restart_timestamps":[1]})";
  ManualClock clock;
  ASSERT_TRUE(hand_off_crash_supervisor(*handle, clock).ok());
  EXPECT_EQ(clock.slept(), 0ms);
  // Hand-off writes update_handoff into the intent and deletes the restart history.
  EXPECT_EQ(read_file(handle->intent_path).value_or(""), "update_handoff\n");
  EXPECT_FALSE(fs::exists(handle->history_path));
}

TEST(Handoff, ASupervisorThatDoesNotReactIsKilledAfterFiveSeconds) {
  TestDir dir;
  auto handle = armed_stand_in(dir, "printf 'ready\\n' > \"$6\"\nexec sleep 30");
  ASSERT_TRUE(handle.ok()) << handle.error().sentence();
  std::ofstream(handle->history_path) << R"({"restart_timestamps":[1]})";
  ManualClock clock;
  ASSERT_TRUE(hand_off_crash_supervisor(*handle, clock).ok());
  // The script keeps sleeping, so hand-off waits the 5 s on the manual clock, overrunning by at
  // most 250 ms, and the process ends by signal 9.
  EXPECT_GE(clock.slept(), 5s);
  EXPECT_LE(clock.slept(), 5250ms);
  auto status = handle->process.try_wait();
  ASSERT_TRUE(status.ok() && status->has_value());
  EXPECT_EQ(**status, (ExitStatus{ExitStatus::Kind::Signaled, 9}));
  EXPECT_FALSE(fs::exists(handle->history_path));
}

TEST(Handoff, AnUnwritableIntentFailsBeforeAnythingElse) {
  TestDir dir;
  auto handle = armed_stand_in(dir, "printf 'ready\\n' > \"$6\"");
  ASSERT_TRUE(handle.ok()) << handle.error().sentence();
  std::ofstream(handle->history_path) << "{}";
  // The intent is redirected into a missing folder, so its write fails. The history still existing
  // afterwards shows that nothing after that write ran.
  handle->intent_path = dir / "missing" / "intent";
  auto handed = hand_off_crash_supervisor(*handle);
  ASSERT_FALSE(handed.ok());
  EXPECT_TRUE(handed.error().sentence().starts_with("Unable to update desktop crash recovery intent: "));
  EXPECT_TRUE(fs::exists(handle->history_path));
}

}  // namespace
}  // namespace zvk
