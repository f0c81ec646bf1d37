#pragma once

// The application context: everything the shell is built from that is fixed at build time. Building it
// reads no file, no environment variable and nothing else of the run: every run gets the same context.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "context/embedded_pages.h"
#include "context/static_config.h"
#include "shell/authority.h"
#include "support/result.h"

namespace zvk {

struct AppContext {
  AppConfig config;
  EmbeddedPages pages;
  std::vector<std::uint8_t> default_window_icon;  // 32x32 RGBA
  // No tray icon of its own: the tray uses the default window icon.
  // The access manifests and the resolved command grants; the set-up hook may add run-time grants.
  shell::Authority authority;
  // The shell's page API needs nothing from here: the shell puts its one script into every document.

  // Equal configuration, pages, icon and command grants.
  friend bool operator==(const AppContext& a, const AppContext& b);
};

// The same grants for every desktop command (contexts, URL patterns and label patterns, in order).
bool same_command_grants(const shell::Authority& a, const shell::Authority& b);

// The built-in texts that are parsed while the context is built. Tests give broken ones to reach the
// failure path; the client always builds from `builtin_context_texts()`.
struct ContextTexts {
  std::string_view version;
  std::string_view web_origin;
  std::string_view window_pattern;
  std::string_view update_public_key;
};
ContextTexts builtin_context_texts();

// Builds the context, or fails with the parser's error for the first text that does not parse.
Result<AppContext> try_build_app_context(const ContextTexts& texts, EmbeddedPages pages);

// Builds the context from the built-in texts; a text that does not parse ends the process with a fatal
// report that carries the parser's error (the built-in texts always parse).
AppContext build_app_context(EmbeddedPages pages);

// Writes the fatal report of a failed context, with the parser's error, to standard error.
void report_app_context_failure(const Error& error);

}  // namespace zvk
