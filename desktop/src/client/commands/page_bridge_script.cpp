/*
 * Assembles the page bridge's JavaScript at compile time from a fixed opening, one generated
 * object literal and a fixed closing, and stores it in a character array behind
 * DESKTOP_BRIDGE_SCRIPT. The generated part walks kGroups in order and, within each group, the
 * command rows whose bridge group matches. Each such row becomes a method that forwards to invoke.
 * Static assertions stop the build when a row names an unknown group, when the route tracker's
 * command is not in the table, or when the text holds a non-ASCII byte.
 */
#include "client/commands/page_bridge_script.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

#include "client/commands/desktop_commands.h"

namespace zvk {
namespace {

// The script is ES5 plus Promise and CustomEvent so that it runs unchanged in every page of the window,
// before the page's own scripts. It looks the shell's invoke function up at every call: the shell's
// page API may be added to a document after the bridge.
constexpr std::string_view kScriptStart = R"js((function () {
  'use strict';
  if (window.__ZVK_DESKTOP__) {
    return;
  }

  var invoke = function (command, payload) {
    var shell = window.__ZVK_SHELL__;
    var call = shell ? shell.invoke : undefined;
    if (typeof call !== 'function') {
      return Promise.reject(new Error('ZVK desktop bridge is unavailable'));
    }
    if (arguments.length < 2) {
      return call.call(shell, command);
    }
    return call.call(shell, command, payload);
  };

  var freeze = Object.freeze;
)js";

// The groups of window.__ZVK_DESKTOP__ in the order the page sees them; each holds the methods of its
// commands in the table's order.
constexpr std::array<std::string_view, 10> kGroups = {
    "info",    "settings", "window",          "tray",          "browser",
    "updates", "login",    "runtimeWatchdog", "notifications", "engine",
};

// The closing reports the route after history pushes and replaces, deferring the report with
// setTimeout so the caller's code finishes first. It also reports on popstate, hashchange and
// pagehide, and swallows every report's outcome and error. Its own window flags keep the history
// wrappers and listeners from being added twice in one window. The keydown listener runs in the
// capture phase and cancels only F5, Ctrl or Meta with R, and Alt with a left or right arrow.
constexpr std::string_view kScriptEnd = R"js(  var ignore = function () {};
  var reportRoute = function () {
    try {
      var location = window.location;
      var route = (location.pathname || '/') + (location.search || '') + (location.hash || '');
      Promise.resolve(invoke('desktop_navigation_update', { update: { route: route } })).then(ignore, ignore);
    } catch (error) {
      // A route report never disturbs the page.
    }
  };

  var wrapHistory = function (name) {
    var history = window.history;
    var original = history ? history[name] : undefined;
    if (typeof original !== 'function') {
      return;
    }
    history[name] = function () {
      var result = original.apply(this, arguments);
      setTimeout(reportRoute, 0);
      return result;
    };
  };

  if (!window.__ZVK_DESKTOP_ROUTE_TRACKER__) {
    window.__ZVK_DESKTOP_ROUTE_TRACKER__ = true;
    wrapHistory('pushState');
    wrapHistory('replaceState');
    window.addEventListener('popstate', reportRoute);
    window.addEventListener('hashchange', reportRoute);
    window.addEventListener('pagehide', reportRoute);
  }
  reportRoute();

  if (!window.__ZVK_DESKTOP_SHORTCUTS__) {
    window.__ZVK_DESKTOP_SHORTCUTS__ = true;
    window.addEventListener('keydown', function (event) {
      var key = event.key;
      var refresh = key === 'F5' ||
          ((event.ctrlKey || event.metaKey) && typeof key === 'string' && key.toLowerCase() === 'r');
      var back = event.altKey && key === 'ArrowLeft';
      var forward = event.altKey && key === 'ArrowRight';
      if (!refresh && !back && !forward) {
        return;
      }
      event.preventDefault();
      if (back) {
        window.history.back();
      } else if (forward) {
        window.history.forward();
      } else {
        window.location.reload();
      }
    }, true);
  }

  window.dispatchEvent(new CustomEvent('zvk-desktop-bridge-ready'));
})();
)js";

// A method's line wider than this puts its body on a line of its own.
constexpr std::size_t kLineWidth = 100;

// Builds one property of a group object from a row: the bridge method name, a function taking the
// row's argument, and a call that passes the command name plus, when there is an argument, an
// object holding it under its own name; for a row named a_b with method get and no argument the
// result is "      get: function () { return invoke('a_b'); }".
constexpr std::string method_text(const DesktopCommandRow& row) {
  const std::string_view argument = row.bridge.argument;
  std::string call = "return invoke('" + std::string(row.name) + "'";
  if (!argument.empty()) call += ", { " + std::string(argument) + ": " + std::string(argument) + " }";
  call += ");";
  const std::string head =
      "      " + std::string(row.bridge.method) + ": function (" + std::string(argument) + ") {";
  const std::string line = head + " " + call + " }";
  // The length includes the six-space indent; a line over 100 chars puts the call on its own line,
  // indented by eight, and the closing brace on a third.
  if (line.size() <= kLineWidth) return line;
  return head + "\n        " + call + "\n      }";
}

constexpr std::string desktop_object_text() {
  std::string text = "  window.__ZVK_DESKTOP__ = freeze({\n";
  for (std::size_t g = 0; g < kGroups.size(); ++g) {
    text += "    " + std::string(kGroups[g]) + ": freeze({\n";
    bool first = true;
    for (const DesktopCommandRow& row : kDesktopCommandRows) {
      // Rows with an empty group never equal a listed group, so they get no method, and a group
      // with no matching rows becomes an empty frozen object.
      if (row.bridge.group != kGroups[g]) continue;
      if (!first) text += ",\n";
      first = false;
      text += method_text(row);
    }
    text += g + 1 < kGroups.size() ? "\n    }),\n" : "\n    })\n";
  }
  text += "  });\n\n";
  return text;
}

constexpr std::string script_text() {
  return std::string(kScriptStart) + desktop_object_text() + std::string(kScriptEnd);
}

constexpr bool every_method_has_its_group() {
  for (const DesktopCommandRow& row : kDesktopCommandRows) {
    if (row.bridge.group.empty()) continue;
    if (std::find(kGroups.begin(), kGroups.end(), row.bridge.group) == kGroups.end()) return false;
  }
  return true;
}
static_assert(every_method_has_its_group(), "every bridge method belongs to a group of the bridge");

constexpr bool is_a_command(std::string_view name) {
  return std::any_of(kDesktopCommandRows.begin(), kDesktopCommandRows.end(),
                     [name](const DesktopCommandRow& row) { return row.name == name; });
}
// The route tracker reports with a command of the table.
static_assert(is_a_command("desktop_navigation_update") &&
              kScriptEnd.find("invoke('desktop_navigation_update',") != std::string_view::npos);

// A std::string made during constant evaluation cannot outlive it, so the size is taken in one
// evaluation and the text is copied into a fixed-size array in a second; the array has no
// terminating null.
constexpr std::size_t kScriptSize = script_text().size();
constexpr std::array<char, kScriptSize> kScript = [] {
  std::array<char, kScriptSize> chars{};
  const std::string text = script_text();
  std::copy(text.begin(), text.end(), chars.begin());
  return chars;
}();

constexpr bool is_ascii(const std::array<char, kScriptSize>& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x7f) return false;
  }
  return true;
}
static_assert(is_ascii(kScript), "the page bridge is one ASCII text");

}  // namespace

// Views exactly kScriptSize chars of the array, which lives for the whole program.
const std::string_view DESKTOP_BRIDGE_SCRIPT(kScript.data(), kScript.size());

}  // namespace zvk
