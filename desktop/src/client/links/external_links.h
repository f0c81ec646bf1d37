#pragma once

// The one road out of the app window: addresses it does not show go to the user's default browser (or
// mail program), through the shell's opener and, when that fails, the desktop's URL handler command.

#include <string>
#include <string_view>

#include "shell/app.h"
#include "support/result.h"
#include "support/url.h"

namespace zvk {

// Labels naming the kind of link in the error sentence of open_in_browser.
inline constexpr std::string_view kDesktopLinkLabel = "desktop link";
inline constexpr std::string_view kDesktopNewWindowLinkLabel = "desktop new-window link";
inline constexpr std::string_view kDesktopBrowserLinkLabel = "desktop browser link";
inline constexpr std::string_view kDesktopLoginLabel = "desktop login";

// The program started with the URL as its one argument when the opener fails (no shell involved).
inline constexpr std::string_view kBrowserFallbackProgram = "xdg-open";

inline constexpr std::string_view kLinkOutsideFailedLine =
    "ZVK Quorvel could not open a link outside the app window";

// mailto passes; http and https need a host and no credentials; every other scheme is refused.
Status validate_external_url(const Url& url);

// The opener, then the fallback program (started, not waited for). Fails only when both fail:
// "Unable to open browser for <label>: <opener's error>; Windows fallback failed: <start error>".
// Any thread.
Status open_in_browser(const shell::App& app, const std::string& url, std::string_view label);

// A link the navigation policy sends outside: validated, then opened; a failure prints one line to
// standard error and nothing else.
void open_link_outside(const shell::App& app, const Url& url);

// The page's command: a page of the configured web origin (same scheme, host and port) opened in the
// system browser.
Status desktop_browser_open_url(const shell::App& app, const std::string& url);

// Why `input` is no URL, in the words of the URL parser's errors ("relative URL without a base").
std::string url_parse_error_text(std::string_view input);

}  // namespace zvk
