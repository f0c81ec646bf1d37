#pragma once

// What a backend implements (shell/gtk for real windows, shell/headless for tests). A backend provides
// primitives only; the shell core does the grant check, the dispatch to the command handler, the reply
// JSON, the registries, the runtime, the run events and the plug-in order.
//
// Threads: unless a member says otherwise, the shell calls a primitive on the main thread only, and the
// backend calls ShellEvents on the main thread only. MainThread::post and is_main_thread are the
// exceptions (any thread). A primitive never blocks on another thread.
//
// The page channel: every document of every window gets, before any script of its own, the shell's
// page API (shell/page_api.h: page_api_script()) and then the window's initialization scripts. The
// backend supplies the transport the page API uses (see page_api.h) and reports each call with the
// real URL of the calling document, as the engine knows it (top frame only; sub-frames get no
// channel). It hands the reply back with WindowBackend::deliver_reply.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/command.h"
#include "shell/download_files.h"
#include "shell/main_thread.h"
#include "shell/run_event.h"
#include "shell/tray.h"
#include "shell/window.h"
#include "support/result.h"

namespace zvk::shell {

// The embedded pages, served under the shell's local scheme (shell/local_scheme.h). The application
// context supplies it; the backend calls it from its scheme handler (main thread).
struct Asset {
  std::string mime_type;
  std::vector<std::uint8_t> bytes;
};
using AssetResolver = std::function<std::optional<Asset>(std::string_view path)>;  // path without "/"

// One page call, as the backend reports it.
struct PageCall {
  std::string call_id;  // the page's id, handed back with the reply
  CallOrigin origin;    // window and web-view label, the calling document's real URL
  std::string command;
  Payload payload;
};

// Events the backend raises into the shell (main thread).
class ShellEvents {
 public:
  virtual ~ShellEvents() = default;
  virtual void ready() = 0;  // the loop runs; the shell runs the set-up hook
  virtual void page_call(PageCall call) = 0;
  virtual void window_event(const std::string& label, WindowEvent& event) = 0;  // may set prevent_close
  virtual void page_load(const std::string& label, const PageLoad& load) = 0;
  virtual bool navigation(const std::string& label, const std::string& url) = 0;  // false cancels
  // Whether `navigation` would let the top frame go to `url` now, asked without acting on it.
  virtual bool navigation_query(const std::string& label, const std::string& url) = 0;
  virtual NewWindowResponse new_window(const std::string& label, const std::string& url) = 0;
  // A download the page started: true lets it be saved; and where one was saved.
  virtual bool download(const std::string& label, const DownloadRequest& request) = 0;
  virtual void download_saved(const std::string& label, const std::string& path) = 0;
  virtual void document_title_changed(const std::string& label, const std::string& title) = 0;
  virtual void tray_icon_event(const std::string& tray_id, const TrayIconEvent& event) = 0;
  // A menu item chosen; a check item's new checked state has been stored in its MenuItem already.
  virtual void menu_event(const std::string& tray_id, const std::string& item_id) = 0;
  // A second start of the application: its whole command line (argument 0 included) and working folder.
  virtual void second_instance(std::vector<std::string> args, std::string working_dir) = 0;
  // The system asks the running application to open links (on GTK: GApplication's open request). A link
  // comes by one of the two roads only: a second start's links stay in its arguments.
  virtual void deep_links(std::vector<std::string> urls) = 0;
  // The user or the system asks the whole application to end (for instance the session ends, or a
  // SIGTERM, SIGINT or SIGHUP arrives: the GTK backend then asks with code 0, as a quit does).
  virtual void exit_requested(std::optional<int> code) = 0;
};

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status set_maximized(bool maximized) = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Status set_theme(std::optional<Theme> theme) = 0;
  virtual Status set_title(const std::string& title) = 0;
  virtual Result<std::string> title() = 0;
  virtual Status navigate(const std::string& url) = 0;
  virtual Status load_html(const std::string& html, const std::string& url) = 0;
  virtual Result<std::string> url() = 0;
  virtual Status evaluate_script(const std::string& script) = 0;
  // Asks to close: the backend raises CloseRequested and closes unless it was prevented.
  virtual Status close() = 0;
  // Closes at once; the backend raises Destroyed.
  virtual Status destroy() = 0;
  virtual Result<WindowGeometry> geometry() = 0;
  virtual Status set_geometry(const WindowGeometry& geometry, bool size, bool position, bool maximized,
                              bool decorations, bool fullscreen, bool visible) = 0;
  // The answer to a page call (see page_api.h for the script that settles it in the page).
  virtual void deliver_reply(const std::string& call_id, const ReplyOutcome& outcome) = 0;
  // The completion runs on the main thread, later or at once.
  virtual void set_cookie(const Cookie& cookie, std::function<void(Status)> done) = 0;
  virtual void cookies_for_url(const std::string& url,
                               std::function<void(Result<std::vector<Cookie>>)> done) = 0;
};

class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  // The items' live state is kept in the MenuItem objects; the backend updates checked there when the
  // user toggles a check item, before it reports the menu event.
  virtual Status set_menu(const Menu& menu) = 0;
  virtual Status set_tooltip(const std::optional<std::string>& tooltip) = 0;
  // Whether something on the desktop shows the icon (on GTK: a StatusNotifier host owns its watcher's
  // name on the session bus). False until the backend knows there is one, and again once it goes.
  virtual bool host_available() const = 0;
};

// Texts are plain: a backend whose notification service reads markup escapes them for it.
struct Notification {
  std::string title;
  std::string body;
  std::optional<RgbaImage> icon;
};

// Who a notification comes from, as the notification service names it.
struct NotificationSender {
  std::string app_name;    // the product's name
  std::string identifier;  // the application identifier: the name of its desktop entry and of its icon
};

struct AutostartEntry {
  std::string identifier;         // the application identifier: the entry's file and icon name
  std::string app_name;           // the entry's name: the product's name
  std::string executable;         // the current executable
  std::vector<std::string> args;  // the launch arguments ("--autostart")
};

class Backend : public MainThread {
 public:
  // Called once, on the main thread, before anything else; the events object lives until run returns.
  virtual void attach(ShellEvents& events, AssetResolver assets) = 0;
  // Main thread, before run: the set-up hook will make a window that opens `url`, whose pages go on to
  // `hosts`. A backend may start loading it now, in a view that the window then takes, and look the
  // hosts up meanwhile.
  virtual void prepare_window(const std::string& url, const std::vector<std::string>& hosts) {
    (void)url;
    (void)hosts;
  }
  // Main thread. Runs the loop: raises ready first, returns the exit code given to quit().
  virtual int run() = 0;
  // Main thread. Ends the loop after the current event with `code`.
  virtual void quit(int code) = 0;

  // `attributes` carries the labels and the look; the shell raises the handlers itself from ShellEvents.
  // `init_scripts` is the page API followed by the window's initialization scripts.
  virtual Result<std::shared_ptr<WindowBackend>> create_window(
      const WindowAttributes& attributes, const std::vector<std::string>& init_scripts) = 0;
  virtual Result<std::shared_ptr<TrayBackend>> create_tray(const std::string& id, const RgbaImage& icon,
                                                           const std::optional<std::string>& tooltip,
                                                           const std::optional<Menu>& menu) = 0;
  // Any thread, touches no toolkit: may refuse a menu before it is set on a tray.
  virtual Status check_menu(const std::vector<MenuItemAttributes>& items) = 0;

  // Single instance: true when this process is the first; false when another one runs (the backend has
  // handed it this process's arguments and working folder, and the application ends with 0).
  virtual Result<bool> acquire_single_instance(const std::string& identifier,
                                               const std::vector<std::string>& args) = 0;
  virtual Status open_url(const std::string& url) = 0;
  // Answers through `done`, once, on the main thread, within a bound of the backend's: the main loop
  // never waits on the notification service.
  virtual void show_notification(const NotificationSender& sender, const Notification& notification,
                                 std::function<void(Status)> done) = 0;
  virtual Status set_autostart(const AutostartEntry& entry, bool enabled) = 0;
  virtual Result<bool> autostart_enabled(const AutostartEntry& entry) = 0;
};

}  // namespace zvk::shell
