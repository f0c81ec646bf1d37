#pragma once

// The recording backend: every primitive of shell/backend.h without a display. It records what the
// client does (windows and their attributes, navigations, evaluated scripts, page replies, cookies,
// titles, tray and menu state, notifications, opened URLs, autostart entries, exit codes), lets a test
// raise what the user or the page does, and injects failures.
//
// The main thread is the thread that made the backend. Work posted to it runs in run() (the loop) or
// when the test calls pump(). Records are read on the main thread.

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/backend.h"

namespace zvk::shell::headless {

struct Failures {
  bool menu_build = false;
  bool tooltip = false;
  bool autostart = false;
  bool opener = false;
  bool notification = false;
  bool cookie_store = false;
  bool create_window = false;
  bool create_tray = false;
};

class HeadlessWindow : public WindowBackend {
 public:
  HeadlessWindow(ShellEvents& events, const Failures& failures, WindowAttributes attributes,
                 std::vector<std::string> init_scripts);

  // Records.
  WindowAttributes attributes;            // as created (handlers included)
  std::vector<std::string> init_scripts;  // the page API first
  bool visible;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool destroyed = false;
  int focus_count = 0;
  std::optional<Theme> theme;
  std::string current_title;
  std::string current_url;
  std::vector<std::string> navigations;
  std::vector<std::pair<std::string, std::string>> loaded_html;  // {url, html}
  std::vector<std::string> scripts;                              // evaluated, in order
  std::map<std::string, ReplyOutcome> replies;                   // by call id
  std::vector<Cookie> cookies;
  WindowGeometry geometry_record;
  std::vector<std::string> operations;  // "show", "hide", "unminimize", "focus", ... in order

  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  Status set_maximized(bool maximized) override;
  Result<bool> is_maximized() override;
  Result<bool> is_visible() override;
  Result<bool> is_minimized() override;
  Status set_theme(std::optional<Theme> theme) override;
  Status set_title(const std::string& title) override;
  Result<std::string> title() override;
  Status navigate(const std::string& url) override;
  Status load_html(const std::string& html, const std::string& url) override;
  Result<std::string> url() override;
  Status evaluate_script(const std::string& script) override;
  Status close() override;
  Status destroy() override;
  Result<WindowGeometry> geometry() override;
  Status set_geometry(const WindowGeometry& geometry, bool size, bool position, bool maximized,
                      bool decorations, bool fullscreen, bool visible) override;
  void deliver_reply(const std::string& call_id, const ReplyOutcome& outcome) override;
  void set_cookie(const Cookie& cookie, std::function<void(Status)> done) override;
  void cookies_for_url(const std::string& url,
                       std::function<void(Result<std::vector<Cookie>>)> done) override;

 private:
  ShellEvents& events_;
  const Failures& failures_;
};

class HeadlessTray : public TrayBackend {
 public:
  HeadlessTray(const Failures& failures, std::string id, RgbaImage icon, std::optional<std::string> tooltip,
               std::optional<Menu> menu);
  std::string id;
  RgbaImage icon;
  std::optional<std::string> tooltip;
  std::optional<Menu> menu;
  int menu_sets = 0;
  bool host = true;  // a tray host shows the icon; a test takes it away

  Status set_menu(const Menu& menu) override;
  Status set_tooltip(const std::optional<std::string>& tooltip) override;
  bool host_available() const override { return host; }

 private:
  const Failures& failures_;
};

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  // MainThread
  void post(std::function<void()> job) override;
  bool is_main_thread() const override;

  // Backend
  void attach(ShellEvents& events, AssetResolver assets) override;
  int run() override;
  void quit(int code) override;
  Result<std::shared_ptr<WindowBackend>> create_window(const WindowAttributes& attributes,
                                                       const std::vector<std::string>& init_scripts) override;
  Result<std::shared_ptr<TrayBackend>> create_tray(const std::string& id, const RgbaImage& icon,
                                                   const std::optional<std::string>& tooltip,
                                                   const std::optional<Menu>& menu) override;
  Status check_menu(const std::vector<MenuItemAttributes>& items) override;
  Result<bool> acquire_single_instance(const std::string& identifier,
                                       const std::vector<std::string>& args) override;
  Status open_url(const std::string& url) override;
  void show_notification(const NotificationSender& sender, const Notification& notification,
                         std::function<void(Status)> done) override;
  Status set_autostart(const AutostartEntry& entry, bool enabled) override;
  Result<bool> autostart_enabled(const AutostartEntry& entry) override;

  // ---- the test's side (main thread)

  // Runs the work posted so far, and what that work posts, until nothing is queued.
  void pump();
  // Runs `job` inside run() once the queue is empty (a test's next step after the previous settled).
  void when_idle(std::function<void()> job);

  // A page call from the window `label`, whose document is `url`; gives the call id. Its reply is in
  // window(label)->replies once the posted delivery has run (pump()).
  std::string page_call(const std::string& label, const std::string& url, const std::string& command,
                        Payload payload = nlohmann::json(), std::string webview_label = {});
  void request_close(const std::string& label);  // the user's close button
  void page_load(const std::string& label, PageLoadKind kind, const std::string& url);
  bool navigation_request(const std::string& label, const std::string& url);
  bool navigation_query(const std::string& label, const std::string& url);
  void page_load_failed(const std::string& label, const std::string& url, const std::string& error);
  NewWindowResponse new_window_request(const std::string& label, const std::string& url);
  void document_title(const std::string& label, const std::string& title);
  void click_tray(const std::string& tray_id, TrayIconEvent event);
  // Chooses a menu item; a check item flips its checked state first, as a real menu does.
  void choose_menu_item(const std::string& tray_id, const std::string& item_id);
  void second_instance(std::vector<std::string> args, std::string working_dir);
  void deep_links(std::vector<std::string> urls);
  void system_exit_request(std::optional<int> code);

  // ---- records
  Failures failures;
  bool first_instance = true;  // what acquire_single_instance answers
  std::shared_ptr<HeadlessWindow> window(const std::string& label) const;  // also once destroyed
  std::shared_ptr<HeadlessTray> tray(const std::string& id) const;
  std::vector<Notification> notifications;
  std::vector<NotificationSender> notification_senders;  // beside each notification
  std::vector<std::string> opened_urls;
  std::map<std::string, AutostartEntry> autostart_entries;  // by identifier, while enabled
  std::vector<std::string> single_instance_claims;
  std::optional<int> quit_code;
  AssetResolver assets;

 private:
  std::thread::id main_id_;
  ShellEvents* events_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::deque<std::function<void()>> idle_;
  bool running_ = false;
  bool ended_ = false;
  int next_call_ = 1;
  std::map<std::string, std::shared_ptr<HeadlessWindow>> windows_;
  std::map<std::string, std::shared_ptr<HeadlessTray>> trays_;
};

}  // namespace zvk::shell::headless
