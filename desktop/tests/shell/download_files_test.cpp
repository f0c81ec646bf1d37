/*
 * Checks the helpers that turn a suggested download name into a file name and place a finished
 * download in a folder. safe_download_name reduces any suggestion to one plain name of at most 255
 * bytes, with no folder parts, no leading dots and none of the bytes between letters that the
 * mixed case drops. numbered_download_name inserts a counter before the last extension.
 * place_download moves a partial file, named by partial_download_name, to the first free numbered
 * name and never overwrites an existing file.
 */
#include "shell/download_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "../support/test_dir.h"

namespace zvk::shell {
namespace {

namespace fs = std::filesystem;

TEST(DownloadFilesTest, TheSuggestedNameIsMadeAPlainNameOfTheFolder) {
  struct Case {
    std::string suggested;
    std::string want;
  };
  // Only the last path component is kept, whichever separator it uses. Leading dots and spaces and
  // trailing spaces are removed, and a result with nothing left becomes download. Invalid bytes
  // are dropped, while valid multi-byte characters are kept.
  const Case cases[] = {
      {"report.csv", "report.csv"},
      {"../../.bashrc", "bashrc"},
      {"sub/dir/.hidden.csv", "hidden.csv"},
      {"C:\\Users\\x\\evil.sh", "evil.sh"},
      {"..", "download"},
      {"", "download"},
      {" . .profile ", "profile"},
      {"a\nb\tc\x7f"
       "d\xc2\x85"
       "e.txt",
       "abcde.txt"},
      {"caf\xc3\xa9 \xe2\x82\xac.pdf", "caf\xc3\xa9 \xe2\x82\xac.pdf"},
      {"bad\xff\xfe byte.txt", "bad byte.txt"},
      {"trailing/", "download"},
      {std::string(300, 'a') + ".tar.gz", std::string(252, 'a') + ".gz"},
      {std::string(299, 'b') + "." + std::string(40, 'x'), std::string(255, 'b')},
  };
  // For a long name the last extension is kept and the rest is cut: 300 a's plus .tar.gz gives 252
  // a's plus .gz, which is 255 bytes, and the .tar goes with the cut. An extension of 41 bytes is
  // not kept, so that name is simply cut to 255 b's.
  for (const Case& c : cases)
    EXPECT_EQ(safe_download_name(c.suggested), c.want) << c.suggested;
  // A long name is cut between characters, never inside one.
  std::string euros;
  // 100 characters of three bytes each make 300 bytes. The cut to 255 keeps 85 whole characters;
  // with .csv kept, the stem is cut to 249 bytes, 83 characters, for 253 in all.
  for (int i = 0; i < 100; ++i)
    euros += "\xe2\x82\xac";
  EXPECT_EQ(safe_download_name(euros).size(), 255u);
  EXPECT_EQ(safe_download_name(euros + ".csv").size(), 253u);
}

TEST(DownloadFilesTest, TakenNamesAreNumberedBeforeTheExtension) {
  struct Case {
    std::string name;
    unsigned number;
    std::string want;
  };
  // The counter goes only before the last extension, so archive.tar.gz becomes archive.tar (2).gz.
  // Number 0 leaves the name unchanged, and a 255-byte name is shortened to 251 bytes so that "
  // (1)" still fits within 255.
  const Case cases[] = {
      {"report.csv", 0, "report.csv"},
      {"report.csv", 1, "report (1).csv"},
      {"report.csv", 12, "report (12).csv"},
      {"archive.tar.gz", 2, "archive.tar (2).gz"},
      {"notes", 1, "notes (1)"},
      {"profile", 3, "profile (3)"},
      {std::string(255, 'n'), 1, std::string(251, 'n') + " (1)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(numbered_download_name(c.name, c.number), c.want) << c.name << " " << c.number;
}

// Reads every entry of the folder into a map from name to content, so one comparison shows both
// which files exist and that none was overwritten.
std::map<std::string, std::string> files_in(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    files[entry.path().filename().string()] = content.str();
  }
  return files;
}

TEST(DownloadFilesTest, AFinishedDownloadTakesTheFirstFreeNameAndReplacesNothing) {
  test::TestDir dir;
  const fs::path partial = dir / partial_download_name("0123456789abcdef");
  // The partial name starts with a dot, so the unfinished file is hidden in the folder.
  EXPECT_EQ(partial.filename().string().front(), '.');
  auto write = [](const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  };
  write(dir / "report.csv", "mine");
  write(dir / "report (1).csv", "mine too");
  write(partial, "downloaded");
  // report.csv and report (1).csv are taken, so the download lands at report (2).csv, and the
  // partial file no longer appears among the folder's files.
  auto placed = place_download(partial, dir.path(), "report.csv");
  ASSERT_TRUE(placed) << placed.error().sentence();
  EXPECT_EQ(*placed, dir / "report (2).csv");
  EXPECT_EQ(files_in(dir.path()),
            (std::map<std::string, std::string>{
                {"report.csv", "mine"}, {"report (1).csv", "mine too"}, {"report (2).csv", "downloaded"}}));

  // Every name taken: the save fails, and the partial file stays for its owner to remove.
  write(partial, "again");
  // Fills report (3).csv through the last allowed number, kMaxDownloadNameNumber, so that together
  // with the earlier files every candidate name is taken.
  for (unsigned n = 3; n <= kMaxDownloadNameNumber; ++n)
    write(dir / numbered_download_name("report.csv", n), "mine");
  auto full = place_download(partial, dir.path(), "report.csv");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().sentence(),
            "Unable to save the download: every name from report.csv to report (999).csv is taken");
  EXPECT_TRUE(fs::exists(partial));
  EXPECT_EQ(files_in(dir.path())["report.csv"], "mine");
}

}  // namespace
}  // namespace zvk::shell
