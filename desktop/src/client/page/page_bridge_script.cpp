/*
 * Holds the page bridge, one JavaScript text exported as DESKTOP_BRIDGE_SCRIPT. In a page, it
 * returns at once when window.__ZVK_DESKTOP__ exists. Otherwise it installs a frozen object whose
 * methods each forward one desktop command to the shell's invoke, rejecting when that function is
 * missing. It reports path, query and hash to desktop_navigation_update at once, after pushState
 * and replaceState (deferred with setTimeout) and on popstate, hashchange and pagehide, ignoring
 * every failure. A capture-phase keydown listener turns F5 or Ctrl/Cmd+R into a reload and
 * Alt+Left/Right into history moves, and a ready event ends each installation.
 */
#include "client/page/page_bridge_script.h"

namespace zvk {
namespace {

// The script is ES5 plus Promise and CustomEvent so that it runs unchanged in every page of the window,
// before the page's own scripts. It looks the shell's invoke function up at every call: the shell's
// page API may be added to a document after the bridge.
constexpr std::string_view bridge_script = R"js((function () {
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
  window.__ZVK_DESKTOP__ = freeze({
    info: freeze({
      get: function () { return invoke('desktop_info'); }
    }),
    settings: freeze({
      get: function () { return invoke('desktop_settings_get'); },
      set: function (patch) { return invoke('desktop_settings_set', { patch: patch }); }
    }),
    window: freeze({
      open: function () { return invoke('desktop_window_open'); },
      hideToTray: function () { return invoke('desktop_window_hide_to_tray'); },
      quit: function () { return invoke('desktop_window_quit'); }
    }),
    tray: freeze({
      setTooltip: function (text) { return invoke('desktop_tray_set_tooltip', { text: text }); }
    }),
    browser: freeze({
      openUrl: function (url) { return invoke('desktop_browser_open_url', { url: url }); }
    }),
    updates: freeze({
      check: function () { return invoke('desktop_update_check'); },
      install: function () { return invoke('desktop_update_install'); }
    }),
    login: freeze({
      startBrowserLogin: function () { return invoke('desktop_login_start_browser_login'); }
    }),
    runtimeWatchdog: freeze({
      ping: function (ping) { return invoke('desktop_runtime_watchdog_ping', { ping: ping }); }
    }),
    notifications: freeze({
      show: function (notification) {
        return invoke('desktop_notification_show', { notification: notification });
      }
    }),
    engine: freeze({
      identity: function () { return invoke('desktop_engine_identity'); },
      seed: function (identity) { return invoke('desktop_engine_seed', { identity: identity }); },
      wake: function (wake) { return invoke('desktop_engine_wake', { wake: wake }); },
      power: function (power) { return invoke('desktop_engine_power', { power: power }); },
      sessionChanged: function () { return invoke('desktop_engine_session_changed'); }
    })
  });

  var ignore = function () {};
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

// Runs at compile time over every byte; any byte above 0x7f, which includes each byte of a
// multi-byte UTF-8 character, makes it false.
constexpr bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x7f) return false;
  }
  return true;
}
// Stops the build when an edit puts any non-ASCII byte into the script.
static_assert(is_ascii(bridge_script), "the page bridge is one ASCII text");

}  // namespace

// The view refers to a string literal with static storage, so it stays valid for the whole run of
// the program.
const std::string_view DESKTOP_BRIDGE_SCRIPT = bridge_script;

}  // namespace zvk
