#pragma once

// The shell core behind the application handle (shell internals; other subsystems use app.h). It owns
// the registries and the runtime, implements the backend's ShellEvents, and runs the run events.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/app_builder.h"
#include "shell/authority.h"
#include "shell/backend.h"
#include "shell/runtime.h"
#include "shell/state_registry.h"
#include "shell/tray.h"
#include "shell/window.h"

namespace zvk::shell {

class AppCore : public ShellEvents, public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(ShellContext context, std::unique_ptr<Backend> backend);
  ~AppCore() override;

  App handle() { return App(shared_from_this()); }
  Backend& backend() { return *backend_; }
  Runtime& runtime() { return *runtime_; }
  StateRegistry& registry() { return registry_; }
  Authority& authority() { return context_.authority; }
  const ShellContext& context() const { return context_; }
  const Paths& paths() const { return paths_; }

  // Assembly (AppBuilder): takes the plug-ins, the command handler and the hooks, and attaches the
  // backend.
  void set_plugins_and_hooks(std::vector<std::unique_ptr<Plugin>> plugins, CommandHandler handler,
                             SetupHook setup, PageLoadHook page_load);
  Status initialize_plugins();
  void set_first_window_url(std::string url, std::vector<std::string> hosts) {
    first_window_url_ = std::move(url);
    first_window_hosts_ = std::move(hosts);
  }
  std::vector<Plugin*> plugins() const;
  RunOutcome run(RunEventHandler handler);
  void end_before_run(int code);
  // Stops the runtime and drops windows, trays, listeners, plug-ins and managed state (main thread).
  void release() { teardown(); }  // a plug-in ends the application before its loop (single instance)

  // Registries (any thread).
  Result<std::shared_ptr<Window>> add_window(const WindowAttributes& attributes);
  std::shared_ptr<Window> window(std::string_view label) const;
  std::vector<std::shared_ptr<Window>> windows() const;
  Status add_tray(std::shared_ptr<TrayIcon> tray);
  std::shared_ptr<TrayIcon> tray(std::string_view id) const;
  void listen(std::string name, AppEventHandler handler);
  void emit(std::string name, std::string payload);
  void request_exit(int code);  // any thread

  // ShellEvents (main thread).
  void ready() override;
  void page_call(PageCall call) override;
  void window_event(const std::string& label, WindowEvent& event) override;
  void page_load(const std::string& label, const PageLoad& load) override;
  bool navigation(const std::string& label, const std::string& url) override;
  bool navigation_query(const std::string& label, const std::string& url) override;
  NewWindowResponse new_window(const std::string& label, const std::string& url) override;
  bool download(const std::string& label, const DownloadRequest& request) override;
  void download_saved(const std::string& label, const std::string& path) override;
  void document_title_changed(const std::string& label, const std::string& title) override;
  void tray_icon_event(const std::string& tray_id, const TrayIconEvent& event) override;
  void menu_event(const std::string& tray_id, const std::string& item_id) override;
  void second_instance(std::vector<std::string> args, std::string working_dir) override;
  void deep_links(std::vector<std::string> urls) override;
  void exit_requested(std::optional<int> code) override;

 private:
  // Hands a page call's answer to the calling window's backend (main thread).
  void deliver_reply(const std::string& label, const std::string& call_id, const ReplyOutcome& outcome);
  void dispatch_run_event(RunEvent& event);
  void handle_exit_request(std::optional<int> code);
  void teardown();

  ShellContext context_;
  std::unique_ptr<Backend> backend_;
  Paths paths_;
  std::unique_ptr<Runtime> runtime_;
  StateRegistry registry_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler handler_;
  SetupHook setup_;
  PageLoadHook page_load_;
  RunEventHandler run_handler_;

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<TrayIcon>, std::less<>> trays_;
  std::multimap<std::string, AppEventHandler> listeners_;

  bool setup_done_ = false;
  bool setup_failed_ = false;
  bool exiting_ = false;
  bool hearing_exit_request_ = false;
  std::optional<int> end_before_run_;
  int exit_code_ = 0;
  std::string first_window_url_;
  std::vector<std::string> first_window_hosts_;
};

}  // namespace zvk::shell
