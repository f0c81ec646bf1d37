#include "support/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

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

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AppDirs, FollowTheXdgVariablesWithHomeDefaults) {
  TestDir tmp;
  ScopedEnv home("HOME", tmp.path().c_str());
  const std::string config = (tmp / "cfg").string();
  struct Case {
    const char* variable_value;  // nullptr: unset
    fs::path roaming_base;
    fs::path local_base;
  };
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
    EXPECT_TRUE(fs::is_directory(*roaming)) << shown;
    EXPECT_TRUE(fs::is_directory(*local)) << shown;
  }
}

TEST(AppDirs, MissingFoldersAreCreatedPrivate) {
  TestDir tmp;
  ScopedEnv home("HOME", tmp.path().c_str());
  ScopedEnv xdg_config("XDG_CONFIG_HOME", nullptr);
  ScopedEnv xdg_data("XDG_DATA_HOME", nullptr);
  mode_t old = ::umask(022);
  auto roaming = roaming_app_dir("app");
  auto local = local_app_dir("app");
  ::umask(old);
  ASSERT_TRUE(roaming.ok() && local.ok());
  EXPECT_EQ(mode_of(*roaming), 0700u);
  EXPECT_EQ(mode_of(tmp / ".config"), 0700u);
  EXPECT_EQ(mode_of(*local), 0700u);
  EXPECT_EQ(mode_of(tmp / ".local/share"), 0700u);
}

TEST(AppDirs, IdentifierMustBeOneFolderName) {
  TestDir tmp;
  ScopedEnv xdg_config("XDG_CONFIG_HOME", tmp.path().c_str());
  for (const char* id : {"", ".", "..", "a/b", "../escape"}) {
    auto dir = roaming_app_dir(id);
    EXPECT_FALSE(dir.ok()) << '"' << id << '"';
  }
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

TEST(AppDirs, AFileInTheWayIsAnError) {
  TestDir tmp;
  ScopedEnv xdg_config("XDG_CONFIG_HOME", tmp.path().c_str());
  ASSERT_TRUE(replace_file_atomically(tmp / "app", "x").ok());
  auto dir = roaming_app_dir("app");
  ASSERT_FALSE(dir.ok());
  EXPECT_THAT(dir.error().sentence(), HasSubstr("not a directory"));
}

TEST(ReadFile, GivesTheWholeContentByteForByte) {
  TestDir tmp;
  std::string content("a\0b\xff\n", 5);
  content += std::string(100000, 'z');
  ASSERT_TRUE(replace_file_atomically(tmp / "f", content).ok());
  auto read = read_file(tmp / "f");
  ASSERT_TRUE(read.ok()) << read.error().sentence();
  EXPECT_EQ(*read, content);
}

TEST(ReadFile, MissingFileIsDistinctFromOtherFailures) {
  TestDir tmp;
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

TEST(ReplaceFile, CreatesAndReplacesLeavingNoTemporaryFile) {
  TestDir tmp;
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
  for (int i = 0; i < 8; ++i)
    contents.push_back(std::string(20000 + i * 1000, static_cast<char>('a' + i)));
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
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

TEST(RemoveFile, IgnoresOnlyAbsence) {
  TestDir tmp;
  ASSERT_TRUE(append_file(tmp / "f", "x").ok());
  EXPECT_TRUE(remove_file(tmp / "f").ok());
  EXPECT_FALSE(fs::exists(tmp / "f"));
  EXPECT_TRUE(remove_file(tmp / "f").ok());
  fs::create_directory(tmp / "d");
  EXPECT_FALSE(remove_file(tmp / "d").ok());
}

TEST(CreateDirs, MakesEveryMissingLevel) {
  TestDir tmp;
  ASSERT_TRUE(create_dirs(tmp / "a/b/c").ok());
  EXPECT_TRUE(fs::is_directory(tmp / "a/b/c"));
  EXPECT_EQ(mode_of(tmp / "a/b"), 0700u);
  EXPECT_TRUE(create_dirs(tmp / "a/b/c").ok());  // already there
  ASSERT_TRUE(append_file(tmp / "a/file", "x").ok());
  auto blocked = create_dirs(tmp / "a/file/d");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().sentence(),
            "Unable to create the folder " + (tmp / "a/file").string() + ": not a directory");
}

}  // namespace
}  // namespace zvk
