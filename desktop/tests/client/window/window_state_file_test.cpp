/*
 * Checks the client's two uses of the window-state file through a headless app.
 * read_saved_maximized reads the file back after each write. persist_pending_maximize rewrites the
 * file, or leaves it alone, given the app and the DesktopState fetched from it. Each test writes
 * the file at window_state_path first, so every check depends only on the text it wrote.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "client/window/main_window.h"
#include "headless_app.h"

namespace zvk {
namespace {

using testing::HeadlessApp;

// The client's two touches of the window-state plug-in's file, through the plug-in: reading the saved
// maximized flag of "main", and saving it as true at exit while a maximize is still pending.

TEST(WindowStateFileTest, TheSavedMaximizedFlagIsReadOnlyFromABooleanOfMain) {
  struct Case {
    const char* text;
    bool want;
  };
  // Only a JSON boolean true under an object "main" yields true. The number 1, the string "true",
  // a "main" that is not an object, a top-level array, unclosed JSON and an empty file all read as
  // false.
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
  // One app serves every case; each case overwrites the file before reading it.
  HeadlessApp h;
  for (const auto& c : cases) {
    HeadlessApp::write(h.window_state_path(), c.text);
    EXPECT_EQ(read_saved_maximized(h.app()), c.want) << c.text;
  }
}

TEST(WindowStateFileTest, TheRewriteSetsMaximizedAndOrdersEveryObjectByName) {
  const char* saved =
      R"({"zeta":{"b":1,"a":[3,{"y":null,"x":"s"}]},"main":{"width":1440,"maximized":false,"height":960,)"
      R"("position":{"y":-4,"x":10},"flags":[],"extra":{}},"alpha":2.5})";
  HeadlessApp h;
  // Each persist call below passes the DesktopState fetched from the app after this setup.
  h.manage_state({}, true);
  HeadlessApp::write(h.window_state_path(), saved);
  persist_pending_maximize(h.app(), h.app().try_state<DesktopState>().get());
  // The rewrite pretty-prints with two-space indentation and sorts keys by name at every depth,
  // inside arrays too. It keeps values such as 2.5, -4, null, {} and [] as they were, and the only
  // value it changes is main.maximized, from false to true.
  EXPECT_EQ(HeadlessApp::read(h.window_state_path()),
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
  // A "main" without the key gains "maximized": true.
  HeadlessApp::write(h.window_state_path(), R"({"main":{}})");
  persist_pending_maximize(h.app(), h.app().try_state<DesktopState>().get());
  EXPECT_EQ(HeadlessApp::read(h.window_state_path()), "{\n  \"main\": {\n    \"maximized\": true\n  }\n}");
}

TEST(WindowStateFileTest, WithoutAnObjectMainThereIsNoRewrite) {
  HeadlessApp h;
  h.manage_state({}, true);
  // None of these has an object "main" that parses as a whole document. Trailing text after valid
  // JSON counts as a failed parse, so each file must be left exactly as written.
  for (const char* text : {R"({"other":{"maximized":false}})", R"({"main":[]})", R"({"main":null})", "[]",
                           "not json", R"({"main":{}} trailing)"}) {
    HeadlessApp::write(h.window_state_path(), text);
    persist_pending_maximize(h.app(), h.app().try_state<DesktopState>().get());
    EXPECT_EQ(HeadlessApp::read(h.window_state_path()), text) << text;
  }
}

TEST(WindowStateFileTest, PersistingLeavesAFileWithoutAnObjectMainByteIdentical) {
  HeadlessApp h;
  h.manage_state({}, true);
  const std::filesystem::path path = h.window_state_path();

  // The odd spacing and trailing newline would be lost by any rewrite, so byte equality shows that
  // nothing was written.
  const std::string untouched = "{\"other\": {\"maximized\": false},   \"main\": 7}\n";
  HeadlessApp::write(path, untouched);
  persist_pending_maximize(h.app(), h.app().try_state<DesktopState>().get());
  EXPECT_EQ(HeadlessApp::read(path), untouched);

  HeadlessApp::write(path, R"({"main":{"maximized":false,"width":3}})");
  persist_pending_maximize(h.app(), h.app().try_state<DesktopState>().get());
  // Once "main" is an object, the file is rewritten in the sorted, indented form.
  EXPECT_EQ(HeadlessApp::read(path), "{\n  \"main\": {\n    \"maximized\": true,\n    \"width\": 3\n  }\n}");

  std::filesystem::remove(path);
  // With no file, persisting writes nothing.
  persist_pending_maximize(h.app(), h.app().try_state<DesktopState>().get());
  EXPECT_FALSE(std::filesystem::exists(path)) << "a missing file is not created";
}

}  // namespace
}  // namespace zvk
