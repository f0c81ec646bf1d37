// The crash-recovery files: the intent word, the restart history with its policy, and the event log.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>
#include <climits>
#include <fstream>
#include <future>

#include "recovery/recovery.h"
#include "recovery/recovery_log.h"
#include "recovery/restart_history.h"
#include "support/files.h"
#include "test_dir.h"

namespace zvk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zvk::test::TestDir;

// Writes the bytes exactly, in binary mode, including NULs and non-ASCII bytes, and replaces any
// earlier content.
void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Sorted entry names, used to show that writes leave no temporary file beside their target.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RecoveryIntent, ReadsTheFourWordsTrimmedAndNothingElse) {
  struct Case {
    std::string_view bytes;
    std::optional<RecoveryIntent> want;  // none: "Recovery intent is invalid"
  };
  // Surrounding spaces, tabs, CRs and newlines are trimmed. The word must match in letter case and
  // stand alone, so empty content, two words or an embedded NUL are all invalid.
  const Case cases[] = {
      {"armed\n", RecoveryIntent::Armed},
      {"  clean_exit \r\n", RecoveryIntent::CleanExit},
      {"restart", RecoveryIntent::Restart},
      {"\tupdate_handoff\n\n", RecoveryIntent::UpdateHandoff},
      {"Armed\n", std::nullopt},
      {"armed clean_exit\n", std::nullopt},
      {"", std::nullopt},
      {std::string_view("armed\0\n", 7), std::nullopt},
  };
  TestDir dir;
  for (const auto& c : cases) {
    write_bytes(dir / "intent", c.bytes);
    auto got = load_recovery_intent(dir / "intent");
    if (c.want) {
      ASSERT_TRUE(got.ok()) << c.bytes;
      EXPECT_EQ(*got, *c.want) << c.bytes;
    } else {
      ASSERT_FALSE(got.ok()) << c.bytes;
      EXPECT_EQ(got.error().sentence(), "Recovery intent is invalid") << c.bytes;
    }
  }
}

// A missing file, and a file holding the byte 0xff, both fail in the read step rather than as an
// invalid word.
TEST(RecoveryIntent, AnUnreadableFileNamesTheReadFailure) {
  TestDir dir;
  auto missing = load_recovery_intent(dir / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().sentence().starts_with("Unable to read recovery intent: "))
      << missing.error().sentence();
  write_bytes(dir / "latin1", "armed\xff\n");
  auto latin1 = load_recovery_intent(dir / "latin1");
  ASSERT_FALSE(latin1.ok());
  EXPECT_TRUE(latin1.error().sentence().starts_with("Unable to read recovery intent: "));
}

// A FIFO planted at a file the supervisor reads whole is refused at once, not waited on.
TEST(RecoveryFiles, AFifoAtTheIntentOrTheHistoryIsUnreadableAtOnce) {
  TestDir dir;
  ASSERT_EQ(::mkfifo((dir / "intent").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "restart-history.json").c_str(), 0600), 0);
  // Both reads run on another thread, so an open that blocks on a FIFO cannot hang the test thread
  // itself.
  auto read = std::async(std::launch::async, [&] {
    return std::make_pair(load_recovery_intent(dir / "intent"),
                          next_relaunch(dir / "restart-history.json", 500));
  });
  // This branch runs only if the reads are still blocked after 10 s. A non-blocking open for
  // writing then succeeds only while a reader waits, and closing it at once gives that reader end
  // of file, so get() below returns.
  if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "a read waited on a FIFO";
    for (const char* name : {"intent", "restart-history.json"}) {
      int writer = ::open((dir / name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
  }
  auto [intent, relaunch] = read.get();
  ASSERT_FALSE(intent.ok());
  EXPECT_EQ(intent.error().sentence(), "Unable to read recovery intent: Unable to read " +
                                           (dir / "intent").string() + ": it is not a regular file");
  ASSERT_TRUE(relaunch.ok()) << relaunch.error().sentence();
  // The history FIFO counts as an empty history, so at time 500 the result is the first relaunch
  // with a 1000 ms delay.
  EXPECT_EQ(*relaunch, (Relaunch{1, 1000ms}));
}

TEST(RecoveryIntent, AWriteReplacesTheWholeFileAndLeavesNoTemporaryBehind) {
  TestDir dir;
  const fs::path intent = dir / "intent-1-00000000000000ff.state";
  // The old content is longer than any word, which checks that the file is replaced as a whole
  // rather than overwritten in place.
  write_bytes(intent, "update_handoff and more text than any word\n");
  ASSERT_TRUE(write_intent_file(intent, RecoveryIntent::CleanExit).ok());
  EXPECT_EQ(read_file(intent).value_or(""), "clean_exit\n");
  ASSERT_TRUE(write_intent_file(intent, RecoveryIntent::Restart).ok());
  EXPECT_EQ(read_file(intent).value_or(""), "restart\n");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"intent-1-00000000000000ff.state"});
}

TEST(RecoveryIntent, AFailedWriteKeepsTheOldWord) {
  struct Case {
    const char* name;
    std::string file_name;
    bool read_only_folder;  // root writes into one anyway: that case runs for other users only
  };
  // The temporary file's name is the intent's with a prefix and a suffix: for an intent named with
  // nearly the longest name a folder holds, it is too long for anyone, root included.
  const std::string longest = "intent-1-" + std::string(NAME_MAX - 15, '0') + ".state";
  const Case cases[] = {
      {"the temporary file's name is too long", longest, false},
      {"the folder is read-only", "intent-1-0000000000000001.state", true},
  };
  for (const auto& c : cases) {
    if (c.read_only_folder && ::geteuid() == 0) continue;
    TestDir dir;
    const fs::path intent = dir / c.file_name;
    // The longest name cannot be written through its own temporary file either.
    if (c.file_name == longest) {
      write_bytes(intent, "armed\n");
    } else {
      ASSERT_TRUE(write_intent_file(intent, RecoveryIntent::Armed).ok()) << c.name;
    }
    ASSERT_EQ(read_file(intent).value_or(""), "armed\n") << c.name;
    // 0500 takes write permission from the folder, so no temporary can be made there. 0700 is
    // restored before any ASSERT, so a failing check does not leave the folder unwritable.
    if (c.read_only_folder) ::chmod(dir.path().c_str(), 0500);
    auto failed = write_intent_file(intent, RecoveryIntent::CleanExit);
    if (c.read_only_folder) ::chmod(dir.path().c_str(), 0700);
    ASSERT_FALSE(failed.ok()) << c.name;
    EXPECT_TRUE(failed.error().sentence().starts_with("Unable to update desktop crash recovery intent: "))
        << c.name << ": " << failed.error().sentence();
    // Afterwards the old word and the single original entry show that the failed write changed
    // nothing.
    EXPECT_EQ(read_file(intent).value_or(""), "armed\n") << c.name;
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{c.file_name}) << c.name;
  }
}

TEST(RestartHistory, DecodesTheObjectOrTheOneElementArrayAndElseIsEmpty) {
  using Times = std::vector<std::uint64_t>;
  struct Case {
    std::string_view text;
    Times want;
  };
  // Two shapes decode. One is an object whose restart_timestamps is an array of non-negative
  // integers, with other keys ignored. The other is an array holding exactly one such array.
  // Anything else gives an empty history rather than an error: a bad element, a wrong type, a
  // missing key, trailing text, an invalid byte or text that is not JSON.
  const Case cases[] = {
      {R"({"restart_timestamps":[100,160]})", {100, 160}},
      {" {\"other\":true,\"restart_timestamps\":[5]}\n", {5}},
      {R"([[1,2,3]])", {1, 2, 3}},
      {R"({"restart_timestamps":[]})", {}},
      {R"({"restart_timestamps":[1,-2]})", {}},
      {R"({"restart_timestamps":[1.5]})", {}},
      {R"({"restart_timestamps":"1"})", {}},
      {R"({"times":[1]})", {}},
      {R"({"restart_timestamps":[1]} x)", {}},
      {R"({"restart_timestamps":[1]})"
       "\xff",
       {}},
      {"not json", {}},
      {"", {}},
      {R"([[1],[2]])", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_restart_history(c.text).restart_timestamps, c.want) << c.text;
}

TEST(RestartHistory, IsWrittenCompactAndWhole) {
  EXPECT_EQ(encode_restart_history({100, 160}), R"({"restart_timestamps":[100,160]})");
  EXPECT_EQ(encode_restart_history({}), R"({"restart_timestamps":[]})");
  TestDir dir;
  const fs::path history = dir / "restart-history.json";
  // The largest uint64 value survives saving and loading without loss, and saving leaves only the
  // history file in the folder.
  ASSERT_TRUE(save_restart_history(history, {18446744073709551615ull}).ok());
  EXPECT_EQ(read_file(history).value_or(""), R"({"restart_timestamps":[18446744073709551615]})");
  EXPECT_EQ(load_restart_history(history).restart_timestamps,
            std::vector<std::uint64_t>{18446744073709551615ull});
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"restart-history.json"});
}

TEST(RelaunchPolicy, KeepsTheLastTenMinutesAndAllowsThreeRelaunches) {
  const std::uint64_t now = 1'000'000;
  using Times = std::vector<std::uint64_t>;
  struct Case {
    const char* what;
    Times times;
    std::uint64_t now;
    Times kept;
    std::optional<Relaunch> want;
  };
  // Times more than 600 s before now are dropped, while exactly 600 s is still kept, and future
  // times are dropped. Now is then appended, the attempt number is the kept count, and the delay
  // doubles from 1000 ms. If three or more times are already kept, no relaunch is given and now is
  // not appended. For example, now-700 goes while now-600 and now-10 stay, so adding now makes
  // three: attempt 3 with 4000 ms.
  const Case cases[] = {
      {"first crash", {}, now, {now}, Relaunch{1, 1000ms}},
      {"second", {now - 30}, now, {now - 30, now}, Relaunch{2, 2000ms}},
      {"window edge kept, older dropped",
       {now - 700, now - 600, now - 10},
       now,
       {now - 600, now - 10, now},
       Relaunch{3, 4000ms}},
      {"limit reached",
       {now - 300, now - 200, now - 100},
       now,
       {now - 300, now - 200, now - 100},
       std::nullopt},
      {"more than the limit",
       {now - 4, now - 3, now - 2, now - 1},
       now,
       {now - 4, now - 3, now - 2, now - 1},
       std::nullopt},
      {"a time in the future is dropped", {now + 5, now - 1}, now, {now - 1, now}, Relaunch{2, 2000ms}},
      {"an early clock keeps from 0", {0, 10}, 100, {0, 10, 100}, Relaunch{3, 4000ms}},
      {"a clock before the epoch", {5}, 0, {0}, Relaunch{1, 1000ms}},
  };
  for (const auto& c : cases) {
    RelaunchPlan plan = plan_relaunch(c.times, c.now);
    EXPECT_EQ(plan.kept, c.kept) << c.what;
    EXPECT_EQ(plan.relaunch, c.want) << c.what;
  }
}

TEST(RelaunchPolicy, NextRelaunchSavesThePlanAndAnUnreadableHistoryCountsAsEmpty) {
  TestDir dir;
  const fs::path history = dir / "restart-history.json";
  // A torn file decodes as empty. So the first relaunch is given, and the saved history holds only
  // 500.
  write_bytes(history, "{torn");
  auto first = next_relaunch(history, 500);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, (Relaunch{1, 1000ms}));
  EXPECT_EQ(read_file(history).value_or(""), R"({"restart_timestamps":[500]})");

  // Three times already in the window suppress the relaunch, and the file is left as it was.
  write_bytes(history, R"({"restart_timestamps":[400,450,499]})");
  auto suppressed = next_relaunch(history, 500);
  ASSERT_TRUE(suppressed.ok());
  EXPECT_EQ(*suppressed, std::nullopt);
  EXPECT_EQ(read_file(history).value_or(""), R"({"restart_timestamps":[400,450,499]})");
}

TEST(RelaunchPolicy, AHistoryThatCannotBeSavedIsAnError) {
  TestDir dir;
  // A missing parent folder makes the save fail, and that failure is returned rather than passed
  // over.
  auto failed = next_relaunch(dir / "missing-folder" / "restart-history.json", 500);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().sentence().starts_with("Unable to save desktop crash recovery history: "))
      << failed.error().sentence();
}

TEST(RecoveryLog, EventTextsAreExact) {
  EXPECT_EQ(supervisor_started_event(4242), "event=supervisor_started parent_pid=4242");
  EXPECT_EQ(kSupervisorUpdateHandoffEvent, "event=supervisor_update_handoff");
  EXPECT_EQ(kCleanExitEvent, "event=clean_exit");
  EXPECT_EQ(kIntentionalRestartEvent, "event=intentional_restart");
  EXPECT_EQ(crash_detected_event(3, 4000), "event=crash_detected recovery_attempt=3 delay_ms=4000");
  EXPECT_EQ(relaunch_started_event(1), "event=relaunch_started recovery_attempt=1");
  EXPECT_EQ(relaunch_failed_event(2), "event=relaunch_failed recovery_attempt=2");
  EXPECT_EQ(crash_loop_suppressed_event(), "event=crash_loop_suppressed max_restarts=3 window_seconds=600");
  // Each CR and each LF becomes one space, so CRLF turns into two spaces. Tabs and all other
  // characters stay as they are.
  EXPECT_EQ(supervisor_failed_event("a\r\nb\nc"), "event=supervisor_failed error=a  b c");
  EXPECT_EQ(flatten_log_text("\r\n\r"), "   ");
  EXPECT_EQ(flatten_log_text("plain \t text"), "plain \t text");
}

TEST(RecoveryLog, LinesCarryTheClockAndTheLogRotatesAt256KiB) {
  TestDir dir;
  const fs::path log = dir / "crash-recovery.log";
  const fs::path previous = dir / "crash-recovery.log.previous";
  EXPECT_EQ(previous_log_path(log), previous);
  // The manual clock fixes the timestamp prefix at 1234 for every line.
  ManualClock clock(1234);
  append_recovery_log(log, "event=clean_exit", clock);
  EXPECT_EQ(read_file(log).value_or(""), "timestamp=1234 event=clean_exit\n");

  struct Case {
    std::uintmax_t size;
    bool rotates;
  };
  // 262144 bytes is 256 KiB. A log of that size or more before the append is moved to .previous,
  // replacing the older generation, and the new line starts a fresh log. One byte less and the
  // line is simply appended, with .previous untouched.
  for (const Case c : {Case{262'143, false}, Case{262'144, true}, Case{300'000, true}}) {
    write_bytes(log, std::string(c.size, 'x'));
    write_bytes(previous, "older generation");
    append_recovery_log(log, "event=clean_exit", clock);
    if (c.rotates) {
      EXPECT_EQ(read_file(log).value_or(""), "timestamp=1234 event=clean_exit\n") << c.size;
      EXPECT_EQ(fs::file_size(previous), c.size) << c.size;
    } else {
      EXPECT_EQ(fs::file_size(log), c.size + std::string_view("timestamp=1234 event=clean_exit\n").size())
          << c.size;
      EXPECT_EQ(read_file(previous).value_or(""), "older generation") << c.size;
    }
  }
}

TEST(RecoveryLog, ALinkInPlaceOfTheLogIsNeverWrittenThroughNorRotated) {
  TestDir dir;
  ManualClock clock(1);
  const std::string big(300000, 'x');
  write_bytes(dir / "elsewhere", big);
  fs::create_symlink(dir / "elsewhere", dir / "crash-recovery.log");
  // Two appends are made. Neither writes through the link to its 300000-byte target. Neither
  // rotates it, although the target is over the limit, and neither replaces the link.
  append_recovery_log(dir / "crash-recovery.log", "event=clean_exit", clock);
  append_recovery_log(dir / "crash-recovery.log", "event=clean_exit", clock);
  EXPECT_EQ(read_file(dir / "elsewhere").value_or(""), big);
  EXPECT_TRUE(fs::is_symlink(dir / "crash-recovery.log"));
  EXPECT_FALSE(fs::exists(dir / "crash-recovery.log.previous"));
}

TEST(RecoveryLog, AnUnwritableLogIsPassedOver) {
  TestDir dir;
  ManualClock clock(1);
  // The missing folder is not created. The call reports nothing, since append_recovery_log returns
  // no result.
  append_recovery_log(dir / "missing" / "crash-recovery.log", "event=clean_exit", clock);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace zvk
