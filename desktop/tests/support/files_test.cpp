/*
 * Tests the file helpers against real folders inside a TestDir. They cover where per-user app and
 * download folders resolve and with what mode, how files are read, replaced, appended, moved,
 * renamed and removed, and which leftover temporaries a cleanup deletes. Tests point HOME and the
 * XDG variables at the test folder through ScopedEnv, so the helpers work inside it. Calls that
 * meet a planted FIFO run through without_waiting, which fails the test instead of hanging it.
 * Error cases compare the exact sentence of the returned error, so its wording is part of what is
 * checked.
 */
#include "support/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fd.h"
#include "test_dir.h"

namespace zvk {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using zvk::test::ScopedEnv;
using zvk::test::TestDir;

// Returns the permission bits together with the setuid, setgid and sticky bits (mask 07777), so a
// folder made 0700 compares equal to 0700u. A failed stat records a test failure, and the zeroed
// struct then gives 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  // Sorted, so comparisons with literal vectors do not depend on the order in which the directory
  // lists its entries.
  std::sort(names.begin(), names.end());
  return names;
}

// Runs a read of `path` that must not wait on what is planted there; a reader that hangs is let go by
// opening the FIFO's other end, and the test fails.
template <typename Fn>
auto without_waiting(const fs::path& path, Fn fn) {
  // std::launch::async puts the call on its own thread, so a call blocked in open or read cannot
  // stop this thread from timing it out after 10 s.
  auto done = std::async(std::launch::async, fn);
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the read of " << path << " waited on what is planted there";
    // Opening both ends of the FIFO lets a call blocked on the other end go on, so done.get()
    // below can return instead of waiting forever.
    Fd writer(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    Fd reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  }
  return done.get();
}

// Field 22 of /proc/<pid>/stat, the process's start in clock ticks.
std::string start_ticks_of(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in field 2 sits in parentheses and may itself hold spaces or ')'. Parsing
  // therefore starts two characters after the last ')', where the first token is field 3.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  // The loop reads 20 tokens for i = 3 through 22, so after it `field` holds field 22.
  for (int i = 3; i <= 22; ++i)
    fields >> field;
  return field;
}

// A pid that no process has: a child that has ended and been reaped.
long ended_pid() {
  pid_t child = ::fork();
  // The child exits at once, and waitpid reaps it, so the returned pid belongs to an ended
  // process.
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(AppDirs, FollowTheXdgVariablesWithHomeDefaults) {
  TestDir tmp;
  ScopedEnv home("HOME", tmp.path().c_str());
  // Kept in a named string because the table stores only its c_str() pointer, which must stay
  // valid for the whole loop.
  const std::string config = (tmp / "cfg").string();
  struct Case {
    const char* variable_value;  // nullptr: unset
    fs::path roaming_base;
    fs::path local_base;
  };
  // Unset, empty and relative values all fall back to the HOME defaults. Only an absolute value is
  // used, and because both variables get it, roaming and local share tmp/cfg.
  const Case cases[] = {
      {nullptr, tmp / ".config", tmp / ".local/share"},
      {"", tmp / ".config", tmp / ".local/share"},
      {"relative/dir", tmp / ".config", tmp / ".local/share"},
      {config.c_str(), tmp / "cfg", tmp / "cfg"},
  };
  for (const auto& c : cases) {
    const std::string shown = c.variable_value ? c.variable_value : "(unset)";
    ScopedEnv xdg_config("XDG_CONFIG_HOME", c.variable_value);
    ScopedEnv xdg_data("XDG_DATA_HOME", c.variable_value);
    auto roaming = roaming_app_dir("com.example.app");
    auto local = local_app_dir("com.example.app");
    ASSERT_TRUE(roaming.ok()) << shown << ": " << roaming.error().sentence();
    ASSERT_TRUE(local.ok()) << shown << ": " << local.error().sentence();
    EXPECT_EQ(*roaming, c.roaming_base / "com.example.app") << shown;
    EXPECT_EQ(*local, c.local_base / "com.example.app") << shown;
    // The call must create the folder, not just compute its path.
    EXPECT_TRUE(fs::is_directory(*roaming)) << shown;
    EXPECT_TRUE(fs::is_directory(*local)) << shown;
  }
}

TEST(DownloadDir, TheUserDirsFileNamesItElseItIsDownloadsInTheHome) {
  const fs::path home = "/home/u";
  struct Case {
    std::string text;
    std::optional<fs::path> want;
  };
  // Only a quoted value counts, and it must be either "$HOME/" followed by more or an absolute
  // path. Spaces around a line and other keys are skipped, "$HOMEWORK" is not "$HOME", and a value
  // naming the home itself gives none.
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", home / "Fetched"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR=\"/data/dl\"  \n",
       fs::path("/data/dl")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", std::nullopt},  // the home itself: none
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/unquoted\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEWORK/x\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(download_dir_of_user_dirs(c.text, home), c.want) << c.text;

  // With no user-dirs.dirs under XDG_CONFIG_HOME, user_download_dir falls back to HOME/Downloads.
  // Once the file names a folder, that folder is used instead, and each time the folder is
  // created.
  TestDir tmp;
  ScopedEnv home_env("HOME", tmp.path().c_str());
  ScopedEnv config("XDG_CONFIG_HOME", (tmp / "cfg").c_str());
  auto plain = user_download_dir();
  ASSERT_TRUE(plain) << plain.error().sentence();
  EXPECT_EQ(*plain, tmp / "Downloads");
  EXPECT_TRUE(fs::is_directory(*plain));
  fs::create_directories(tmp / "cfg");
  std::ofstream(tmp / "cfg" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  auto named = user_download_dir();
  ASSERT_TRUE(named) << named.error().sentence();
  EXPECT_EQ(*named, tmp / "Fetched");
  EXPECT_TRUE(fs::is_directory(*named));
}

TEST(MoveFile, AMoveWithoutReplacingLeavesATakenNameAlone) {
  TestDir tmp;
  std::ofstream(tmp / "from") << "new";
  std::ofstream(tmp / "taken") << "mine";
  // A taken destination is an ordinary outcome: the call succeeds with false, and only a missing
  // source is an error.
  auto refused = move_file_without_replacing(tmp / "from", tmp / "taken");
  ASSERT_TRUE(refused) << refused.error().sentence();
  EXPECT_FALSE(*refused);
  auto moved = move_file_without_replacing(tmp / "from", tmp / "free");
  ASSERT_TRUE(moved) << moved.error().sentence();
  EXPECT_TRUE(*moved);
  // The refused move left "from" in place, so the second move could still take it to "free".
  // "taken" keeps its own content.
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"free", "taken"}));
  std::ifstream taken(tmp / "taken");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "mine");
  auto missing = move_file_without_replacing(tmp / "gone", tmp / "other");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().sentence(), HasSubstr("Unable to move"));
}

TEST(RenameFile, ARenameReplacesAFileAndMovesNoFolder) {
  TestDir tmp;
  std::ofstream(tmp / "free") << "new";
  std::ofstream(tmp / "taken") << "old";
  // Unlike move_file_without_replacing, rename_file overwrites an existing destination, and it
  // refuses a folder as source with "it is a folder".
  ASSERT_TRUE(rename_file(tmp / "free", tmp / "taken"));
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"taken"});
  std::ifstream taken(tmp / "taken");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "new");
  fs::create_directory(tmp / "folder");
  auto folder = rename_file(tmp / "folder", tmp / "elsewhere");
  ASSERT_FALSE(folder);
  EXPECT_THAT(folder.error().sentence(), HasSubstr("it is a folder"));
}

TEST(AppDirs, MissingFoldersAreCreatedPrivate) {
  TestDir tmp;
  ScopedEnv home("HOME", tmp.path().c_str());
  ScopedEnv xdg_config("XDG_CONFIG_HOME", nullptr);
  ScopedEnv xdg_data("XDG_DATA_HOME", nullptr);
  // Under umask 022 a mode left to the default would come out 0755, so 0700 shows the helpers set
  // the mode themselves. The umask is restored before any ASSERT can return early.
  mode_t old = ::umask(022);
  auto roaming = roaming_app_dir("app");
  auto local = local_app_dir("app");
  ::umask(old);
  ASSERT_TRUE(roaming.ok() && local.ok());
  EXPECT_EQ(mode_of(*roaming), 0700u);
  // The intermediate levels .config and .local/share must be private too, not only the app folder.
  EXPECT_EQ(mode_of(tmp / ".config"), 0700u);
  EXPECT_EQ(mode_of(*local), 0700u);
  EXPECT_EQ(mode_of(tmp / ".local/share"), 0700u);
}

TEST(AppDirs, IdentifierMustBeOneFolderName) {
  TestDir tmp;
  ScopedEnv xdg_config("XDG_CONFIG_HOME", tmp.path().c_str());
  // An id that is not a single ordinary folder name is refused before anything is created, which
  // the empty listing below confirms.
  for (const char* id : {"", ".", "..", "a/b", "../escape"}) {
    auto dir = roaming_app_dir(id);
    EXPECT_FALSE(dir.ok()) << '"' << id << '"';
  }
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

TEST(AppDirs, AFileInTheWayIsAnError) {
  TestDir tmp;
  ScopedEnv xdg_config("XDG_CONFIG_HOME", tmp.path().c_str());
  // A regular file already at the app folder's path makes the call fail with "not a directory";
  // the file is not replaced.
  ASSERT_TRUE(replace_file_atomically(tmp / "app", "x").ok());
  auto dir = roaming_app_dir("app");
  ASSERT_FALSE(dir.ok());
  EXPECT_THAT(dir.error().sentence(), HasSubstr("not a directory"));
}

TEST(ReadFile, GivesTheWholeContentByteForByte) {
  TestDir tmp;
  // The two-argument constructor keeps the embedded NUL. Together with a high byte and 100000 more
  // bytes, this means the read can stop neither at a NUL nor at the end of one small buffer.
  std::string content("a\0b\xff\n", 5);
  content += std::string(100000, 'z');
  ASSERT_TRUE(replace_file_atomically(tmp / "f", content).ok());
  auto read = read_file(tmp / "f");
  ASSERT_TRUE(read.ok()) << read.error().sentence();
  EXPECT_EQ(*read, content);
}

TEST(ReadFile, MissingFileIsDistinctFromOtherFailures) {
  TestDir tmp;
  // read_file_if_exists treats absence as success with an empty optional, while read_file reports
  // the same absence as an error with an exact sentence.
  auto missing = read_file_if_exists(tmp / "nope");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  auto strict = read_file(tmp / "nope");
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error().sentence(),
            "Unable to read " + (tmp / "nope").string() + ": no such file or directory");

  // A folder is there but cannot be read as a file: an error, not "missing".
  auto folder = read_file_if_exists(tmp.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_THAT(folder.error().sentence(), HasSubstr("is a directory"));
}

TEST(ReadFile, WhatIsNoRegularFileIsRefusedAtOnce) {
  TestDir tmp;
  const fs::path fifo = tmp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path device_link = tmp / "null";
  fs::create_symlink("/dev/null", device_link);
  struct Case {
    fs::path path;
    bool writer;  // a writer holds the FIFO open and never writes
  };
  // A FIFO with no writer would block an open for reading. One whose writer never writes would
  // block the read. The link leads to a character device. All three must be refused at once with
  // "it is not a regular file".
  for (const Case& c : {Case{fifo, false}, Case{fifo, true}, Case{device_link, false}}) {
    Fd writer;
    if (c.writer) {
      // A non-blocking open for writing succeeds only while the FIFO has a reader, so this reader
      // exists just long enough for the writer's open. The writer, kept for the iteration, is what
      // holds the FIFO open.
      Fd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      writer.reset(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      ASSERT_TRUE(writer.valid());
    }
    auto read = without_waiting(c.path, [&] { return read_file(c.path); });
    ASSERT_FALSE(read.ok()) << c.path;
    EXPECT_EQ(read.error().sentence(), "Unable to read " + c.path.string() + ": it is not a regular file");
    auto maybe = without_waiting(c.path, [&] { return read_file_if_exists(c.path); });
    EXPECT_FALSE(maybe.ok()) << c.path;
  }
}

TEST(ReadFile, ALongerFileThanTheBoundIsRefused) {
  TestDir tmp;
  ASSERT_TRUE(replace_file_atomically(tmp / "f", std::string(10, 'x')).ok());
  // The bound is inclusive: a 10-byte file reads with bound 10 and fails with bound 9.
  EXPECT_EQ(read_file(tmp / "f", 10).value_or("?"), std::string(10, 'x'));
  auto longer = read_file(tmp / "f", 9);
  ASSERT_FALSE(longer.ok());
  EXPECT_EQ(longer.error().sentence(),
            "Unable to read " + (tmp / "f").string() + ": the file is larger than 9 bytes");
}

TEST(ReplaceFile, CreatesAndReplacesLeavingNoTemporaryFile) {
  TestDir tmp;
  // A shorter write after a longer one ("3" after "second, longer") must leave no trailing bytes,
  // and no temporary name may remain beside the file.
  ASSERT_TRUE(replace_file_atomically(tmp / "settings.json", "first").ok());
  ASSERT_TRUE(replace_file_atomically(tmp / "settings.json", "second, longer").ok());
  ASSERT_TRUE(replace_file_atomically(tmp / "settings.json", "3").ok());
  EXPECT_EQ(read_file(tmp / "settings.json").value_or(""), "3");
  EXPECT_THAT(names_in(tmp.path()), ::testing::ElementsAre("settings.json"));
}

TEST(ReplaceFile, AnOpenReaderKeepsTheOldContent) {
  // The new content arrives by rename, not by rewriting the old file in place.
  TestDir tmp;
  ASSERT_TRUE(replace_file_atomically(tmp / "f", "old content").ok());
  // The descriptor opened before the replacement still reads the old content, while a fresh read
  // sees "new".
  Fd reader(::open((tmp / "f").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(reader.valid());
  ASSERT_TRUE(replace_file_atomically(tmp / "f", "new").ok());
  EXPECT_EQ(read_all(reader.get()).value_or(""), "old content");
  EXPECT_EQ(read_file(tmp / "f").value_or(""), "new");
}

TEST(ReplaceFile, FailureLeavesNoTemporaryFileAndNamesThePath) {
  TestDir tmp;
  fs::create_directory(tmp / "target");
  ASSERT_TRUE(replace_file_atomically(tmp / "target" / "inner", "keep").ok());
  // Replacing over a folder fails, names the target path, and leaves no temporary file beside it.
  auto over_folder = replace_file_atomically(tmp / "target", "x");
  ASSERT_FALSE(over_folder.ok());
  EXPECT_THAT(over_folder.error().sentence(),
              HasSubstr("Unable to write " + (tmp / "target").string() + ": "));
  EXPECT_THAT(names_in(tmp.path()), ::testing::ElementsAre("target"));

  auto no_folder = replace_file_atomically(tmp / "missing" / "f", "x");
  ASSERT_FALSE(no_folder.ok());
  EXPECT_THAT(no_folder.error().sentence(), HasSubstr("no such file or directory"));
}

TEST(ReplaceFile, ConcurrentWritersNeverTearTheFile) {
  TestDir tmp;
  const fs::path target = tmp / "state.json";
  std::vector<std::string> contents;
  // There are eight distinct contents, 20000 to 27000 bytes long and filled with 'a' through 'h'.
  // A torn or mixed file would match none of them.
  for (int i = 0; i < 8; ++i)
    contents.push_back(std::string(20000 + i * 1000, static_cast<char>('a' + i)));
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  // Eight threads write ten rounds each to the same target. There must be no failures, the final
  // file must equal one whole content, and no temporary name may be left, so concurrent writers
  // must never share a temporary name.
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&, i] {
      for (int round = 0; round < 10; ++round) {
        if (!replace_file_atomically(target, contents[i]).ok()) ++failures;
      }
    });
  }
  for (auto& w : writers)
    w.join();
  EXPECT_EQ(failures.load(), 0);
  std::string last = read_file(target).value_or("");
  EXPECT_THAT(contents, ::testing::Contains(last));
  EXPECT_THAT(names_in(tmp.path()), ::testing::ElementsAre("state.json"));
}

TEST(AppendFile, CreatesThenAppends) {
  TestDir tmp;
  ASSERT_TRUE(append_file(tmp / "log", "one\n").ok());
  ASSERT_TRUE(append_file(tmp / "log", "two\n").ok());
  EXPECT_EQ(read_file(tmp / "log").value_or(""), "one\ntwo\n");
  EXPECT_FALSE(append_file(tmp / "missing" / "log", "x").ok());
}

TEST(AppendFile, NeverWritesThroughALinkOrIntoASpecialFile) {
  TestDir tmp;
  ASSERT_TRUE(replace_file_atomically(tmp / "target", "kept").ok());
  fs::create_symlink(tmp / "target", tmp / "link.log");
  // The hard link gives the target a second name, and append_file refuses it.
  fs::create_hard_link(tmp / "target", tmp / "hard.log");
  ASSERT_EQ(::mkfifo((tmp / "fifo.log").c_str(), 0600), 0);
  // With this reader open, an open of the FIFO for writing does not block, so the refusal has to
  // come from the file's type.
  Fd reader(::open((tmp / "fifo.log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));

  ::testing::internal::CaptureStderr();
  // Two rounds over the same paths let the stderr check below show that each path's refusal is
  // printed only once, although it happens twice.
  for (int i = 0; i < 2; ++i) {
    auto linked = append_file(tmp / "link.log", "line\n");
    ASSERT_FALSE(linked.ok());
    EXPECT_EQ(linked.error().sentence(),
              "Unable to append to " + (tmp / "link.log").string() + ": it is a symbolic link");
    auto fifo = without_waiting(tmp / "fifo.log", [&] { return append_file(tmp / "fifo.log", "line\n"); });
    ASSERT_FALSE(fifo.ok());
    EXPECT_EQ(fifo.error().sentence(),
              "Unable to append to " + (tmp / "fifo.log").string() + ": it is not a regular file");
    auto hard = append_file(tmp / "hard.log", "line\n");
    ASSERT_FALSE(hard.ok());
    EXPECT_EQ(hard.error().sentence(),
              "Unable to append to " + (tmp / "hard.log").string() + ": it is a hard link");
  }
  const std::string printed = ::testing::internal::GetCapturedStderr();
  // The expected text holds one line per path, in the order of the first round.
  EXPECT_EQ(printed, "ZVK Quorvel: Unable to append to " + (tmp / "link.log").string() +
                         ": it is a symbolic link\nZVK Quorvel: Unable to append to " +
                         (tmp / "fifo.log").string() +
                         ": it is not a regular file\nZVK Quorvel: Unable to append to " +
                         (tmp / "hard.log").string() + ": it is a hard link\n")
      << "each refusal is printed once";
  // Nothing was written through either link, and the symbolic link itself was not replaced.
  EXPECT_EQ(read_file(tmp / "target").value_or(""), "kept");
  EXPECT_TRUE(fs::is_symlink(tmp / "link.log"));
}

// A folder of settings, window state and engine record, and one whose temporaries are named as the
// crash-recovery folder's are.
OwnTemporaries own_files_named(std::vector<std::string> files, std::string prefix = ".",
                               std::string suffix = ".tmp") {
  // The lambda owns its copy of the name list, so the predicate stays valid after `files` is gone.
  return {std::move(prefix), std::move(suffix), [files = std::move(files)](std::string_view name) {
            return std::find(files.begin(), files.end(), name) != files.end();
          }};
}

// Only a name that is exactly what a write of the folder's own files makes is a temporary file: of an
// ended writer it goes, of a running one it stays, and an earlier client's goes once it is old.
TEST(AbandonedTemporaries, OnlyTheOwnFilesTemporariesOfEndedWritersAreRemoved) {
  TestDir tmp;
  const OwnTemporaries config =
      own_files_named({"desktop-settings.json", ".window-state.json", "bundle.json"});
  const OwnTemporaries recovery = own_files_named({"restart-history.json"}, "intent-tmp-", ".state");
  // own and parent are the pid and start ticks of running processes. gone is a reaped pid, and
  // ended pairs it with start ticks "1". A writer's name is prefix, own file name, ".zvk-tmp-",
  // pid, "-", start ticks, "-", 16 lowercase hex digits and suffix.
  const std::string own = std::to_string(::getpid()) + "-" + start_ticks_of(::getpid());
  const std::string parent = std::to_string(::getppid()) + "-" + start_ticks_of(::getppid());
  const std::string gone = std::to_string(ended_pid());
  const std::string ended = gone + "-1";
  const std::string hex = "-0123456789abcdef";
  const std::string settings = ".desktop-settings.json.zvk-tmp-";
  struct Case {
    std::string name;
    bool old;
    bool removed;
  };
  const Case config_cases[] = {
      {settings + ended + hex + ".tmp", false, true},
      {"..window-state.json.zvk-tmp-" + ended + hex + ".tmp", false, true},
      {".bundle.json.zvk-tmp-" + gone + "-0" + hex + ".tmp", false, true},
      // An earlier process that had this process's pid.
      {".bundle.json.zvk-tmp-" + std::to_string(::getpid()) + "-1" + hex + ".tmp", false, true},
      // Writers that still run.
      {settings + own + hex + ".tmp", true, false},
      {settings + parent + hex + ".tmp", true, false},
      // Earlier clients' names: of the folder's own files, and old.
      {".desktop-settings.json.0123456789abcdef.tmp", true, true},
      {"..window-state.json.0123456789abcdef.tmp", true, true},
      {".desktop-settings.json.0123456789abcdef.tmp.x", true, false},
      {".desktop-settings.json.0123456789abcdeF.tmp", true, false},
      {".desktop-settings.json.0123456789abcde.tmp", true, false},
      {".desktop-settings.json-0123456789abcdef.tmp", true, false},
      {".my-notes.0123456789abcdef.tmp", true, false},
      {"..0123456789abcdef.tmp", true, false},
      // Near misses of the writer's name.
      {"my-notes-zvk-tmp-4000000-1-0123456789abcdefXX.txt", true, false},
      {".my-notes.zvk-tmp-" + ended + hex + ".tmp", true, false},
      {".window-state.json.zvk-tmp-" + ended + hex + ".tmp", true, false},
      {"desktop-settings.json.zvk-tmp-" + ended + hex + ".tmp", true, false},
      {"x.desktop-settings.json.zvk-tmp-" + ended + hex + ".tmp", true, false},
      {".desktop-settings.jsonzvk-tmp-" + ended + hex + ".tmp", true, false},
      {settings + ended + hex + "XX.tmp", true, false},
      {settings + ended + hex + ".tmp.txt", true, false},
      {settings + ended + hex + ".state", true, false},
      {settings + ended + "-0123456789ABCDEF.tmp", true, false},
      {settings + ended + "-0123.tmp", true, false},
      {settings + ended + "-1" + hex + ".tmp", true, false},
      {settings + "0" + ended + hex + ".tmp", true, false},
      {settings + gone + "-01" + hex + ".tmp", true, false},
      {settings + "+" + ended + hex + ".tmp", true, false},
      {settings + "-1-2" + hex + ".tmp", true, false},
      {settings + "0-1" + hex + ".tmp", true, false},
      {settings + "99999999999999999999999-1" + hex + ".tmp", true, false},
      {settings + ended + ".tmp", true, false},
      {"desktop-settings.json", true, false},
  };
  const Case recovery_cases[] = {
      {"intent-tmp-restart-history.json.zvk-tmp-" + ended + hex + ".state", false, true},
      {"intent-tmp-restart-history.json.0123456789abcdef.state", true, true},
      {"intent-tmp-restart-history.json.zvk-tmp-" + own + hex + ".state", true, false},
      {"intent-tmp-restart-history.json.zvk-tmp-" + ended + hex + ".tmp", true, false},
      {".restart-history.json.zvk-tmp-" + ended + hex + ".state", true, false},
      {"intent-tmp-notes.json.zvk-tmp-" + ended + hex + ".state", true, false},
      {"intent-tmp-notes.json.0123456789abcdef.state", true, false},
  };
  // Only cases marked old are dated back an hour. Temporaries of ended writers are removed while
  // still fresh, because the writer is known to be gone.
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  struct Folder {
    fs::path path;
    const OwnTemporaries& own;
    std::span<const Case> cases;
  };
  const Folder folders[] = {{tmp / "config", config, config_cases},
                            {tmp / "recovery", recovery, recovery_cases}};
  for (const Folder& folder : folders) {
    ASSERT_TRUE(create_dirs(folder.path).ok());
    for (const Case& c : folder.cases) {
      ASSERT_TRUE(append_file(folder.path / c.name, "x").ok()) << c.name;
      if (c.old) fs::last_write_time(folder.path / c.name, an_hour_ago);
    }
  }
  // A link and a folder of the pattern are not files the writer made.
  const std::string link = settings + ended + "-00000000000000aa.tmp";
  fs::create_symlink(tmp / "config" / "desktop-settings.json", tmp / "config" / link);
  fs::create_directory(tmp / "config" / (settings + ended + "-00000000000000bb.tmp"));

  for (const Folder& folder : folders) {
    const auto removed =
        std::count_if(folder.cases.begin(), folder.cases.end(), [](const Case& c) { return c.removed; });
    // The return value is the number of files removed, so it must equal the count of cases marked
    // removed.
    EXPECT_EQ(remove_abandoned_temporaries(folder.path, folder.own), static_cast<std::size_t>(removed))
        << folder.path;
    for (const Case& c : folder.cases)
      EXPECT_EQ(fs::exists(folder.path / c.name), !c.removed) << c.name;
  }
  EXPECT_TRUE(fs::is_symlink(tmp / "config" / link));
  // A missing folder removes nothing and returns 0 instead of failing.
  EXPECT_EQ(remove_abandoned_temporaries(tmp / "missing", config), 0u);
}

// Earlier clients named no writer: their files go once no write can still hold them.
TEST(AbandonedTemporaries, AnEarlierClientsFilesGoOnceTheyAreOld) {
  TestDir tmp;
  const OwnTemporaries own = own_files_named({"desktop-settings.json"});
  const std::string old_name = ".desktop-settings.json.00112233445566aa.tmp";
  const std::string young_name = ".desktop-settings.json.00112233445566bb.tmp";
  // Both names carry no writer, so only their age decides: the hour-old one goes and the fresh one
  // stays.
  for (const auto& name : {old_name, young_name})
    ASSERT_TRUE(append_file(tmp / name, "x").ok());
  fs::last_write_time(tmp / old_name, fs::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_EQ(remove_abandoned_temporaries(tmp.path(), own), 1u);
  EXPECT_FALSE(fs::exists(tmp / old_name));
  EXPECT_TRUE(fs::exists(tmp / young_name));
}

TEST(RemoveFile, IgnoresOnlyAbsence) {
  TestDir tmp;
  ASSERT_TRUE(append_file(tmp / "f", "x").ok());
  EXPECT_TRUE(remove_file(tmp / "f").ok());
  EXPECT_FALSE(fs::exists(tmp / "f"));
  // Removing an absent file is success, but a folder at the path is an error.
  EXPECT_TRUE(remove_file(tmp / "f").ok());
  fs::create_directory(tmp / "d");
  EXPECT_FALSE(remove_file(tmp / "d").ok());
}

TEST(CreateDirs, MakesEveryMissingLevel) {
  TestDir tmp;
  ASSERT_TRUE(create_dirs(tmp / "a/b/c").ok());
  EXPECT_TRUE(fs::is_directory(tmp / "a/b/c"));
  // Intermediate levels are created private (0700), and a second call on an existing path
  // succeeds.
  EXPECT_EQ(mode_of(tmp / "a/b"), 0700u);
  EXPECT_TRUE(create_dirs(tmp / "a/b/c").ok());  // already there
  ASSERT_TRUE(append_file(tmp / "a/file", "x").ok());
  auto blocked = create_dirs(tmp / "a/file/d");
  ASSERT_FALSE(blocked.ok());
  // The error names the file that blocks the path, a/file, not the folder that was asked for.
  EXPECT_EQ(blocked.error().sentence(),
            "Unable to create the folder " + (tmp / "a/file").string() + ": not a directory");
}

}  // namespace
}  // namespace zvk
