/*
 * Runs the same checks as the app-level window-state tests, but calls the file functions directly.
 * saved_maximized_in parses text, and with_main_maximized returns the rewritten text or no value.
 * persist_main_maximized applies that rewrite to a file on disk. The last test uses its own
 * temporary directory, which it clears before and after use.
 */
#include "client/window/window_state_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zvk {
namespace {

namespace fs = std::filesystem;

TEST(WindowStateFileTest, TheSavedMaximizedFlagIsReadOnlyFromABooleanOfMain) {
  struct Case {
    const char* text;
    bool want;
  };
  // Same table as the app-level test: only a boolean true under an object "main" reads as true.
  const Case cases[] = {
      {R"({"main":{"maximized":true,"width":800}})", true},
      {R"({"main":{"maximized":false}})", false},
      {R"({"main":{"maximized":1}})", false},
      {R"({"main":{"maximized":"true"}})", false},
      {R"({"main":{}})", false},
      {R"({"main":true,"other":{"maximized":true}})", false},
      {R"({"other":{"maximized":true}})", false},
      {R"([{"maximized":true}])", false},
      {R"({"main":{"maximized":true})", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(saved_maximized_in(c.text), c.want) << c.text;
}

TEST(WindowStateFileTest, TheRewriteSetsMaximizedAndOrdersEveryObjectByName) {
  const char* saved =
      R"({"zeta":{"b":1,"a":[3,{"y":null,"x":"s"}]},"main":{"width":1440,"maximized":false,"height":960,)"
      R"("position":{"y":-4,"x":10},"flags":[],"extra":{}},"alpha":2.5})";
  // An engaged result means a rewrite was produced; the assertion guards the dereference below.
  auto rewritten = with_main_maximized(saved);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(*rewritten,
            "{\n"
            "  \"alpha\": 2.5,\n"
            "  \"main\": {\n"
            "    \"extra\": {},\n"
            "    \"flags\": [],\n"
            "    \"height\": 960,\n"
            "    \"maximized\": true,\n"
            "    \"position\": {\n"
            "      \"x\": 10,\n"
            "      \"y\": -4\n"
            "    },\n"
            "    \"width\": 1440\n"
            "  },\n"
            "  \"zeta\": {\n"
            "    \"a\": [\n"
            "      3,\n"
            "      {\n"
            "        \"x\": \"s\",\n"
            "        \"y\": null\n"
            "      }\n"
            "    ],\n"
            "    \"b\": 1\n"
            "  }\n"
            "}");
  // An empty object "main" gains the single key.
  EXPECT_EQ(*with_main_maximized(R"({"main":{}})"), "{\n  \"main\": {\n    \"maximized\": true\n  }\n}");
}

TEST(WindowStateFileTest, WithoutAnObjectMainThereIsNoRewrite) {
  for (const char* text : {R"({"other":{"maximized":false}})", R"({"main":[]})", R"({"main":null})", "[]",
                           "not json", R"({"main":{}} trailing)"}) {
    // No value here is what lets the file-level call leave such a file untouched.
    EXPECT_FALSE(with_main_maximized(text).has_value()) << text;
  }
}

TEST(WindowStateFileTest, PersistingLeavesAFileWithoutAnObjectMainByteIdentical) {
  // The process id keeps concurrent test processes out of each other's directories. Removing the
  // directory first keeps leftovers from an earlier run from counting.
  fs::path dir = fs::temp_directory_path() / ("zvk-window-state-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path path = dir / ".window-state.json";
  // Reads the whole file in binary mode, so byte-for-byte comparisons see line endings unchanged.
  auto content = [&] {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };

  const std::string untouched = "{\"other\": {\"maximized\": false},   \"main\": 7}\n";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before persist_main_maximized reads it.
  std::ofstream(path, std::ios::binary) << untouched;
  persist_main_maximized(path);
  EXPECT_EQ(content(), untouched);

  std::ofstream(path, std::ios::binary) << R"({"main":{"maximized":false,"width":3}})";
  persist_main_maximized(path);
  // Sorted keys put "maximized" before "width", and the value is now true.
  EXPECT_EQ(content(), "{\n  \"main\": {\n    \"maximized\": true,\n    \"width\": 3\n  }\n}");

  fs::remove(path);
  persist_main_maximized(path);
  // A missing file is not created.
  EXPECT_FALSE(fs::exists(path)) << "a missing file is not created";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zvk
