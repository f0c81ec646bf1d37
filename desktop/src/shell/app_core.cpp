/*
 * Holds the application's live state and answers the backend. It owns the backend, the runtime,
 * the windows, trays, listeners, plug-ins and hooks, and hands each run event to the plug-ins in
 * order, then to the run handler. The calls come in this order: set_plugins_and_hooks (which
 * attaches the backend), initialize_plugins, then run. The registries are guarded by mutex_, and
 * jobs handed to the backend or the runtime hold only a weak pointer, so they do nothing once the
 * core is gone. teardown empties all of it, from run, from a failed initialization or from the
 * destructor.
 */
#include "shell/app_core.h"

#include "shell/fatal.h"
#include "shell/page_api.h"
#include "support/console.h"
#include "support/startup_trace.h"

namespace zvk::shell {

AppCore::AppCore(ShellContext context, std::unique_ptr<Backend> backend)
    : context_(std::move(context)), backend_(std::move(backend)), paths_(*context_.paths) {
  runtime_ = std::make_unique<Runtime>(*backend_, context_.runtime);
}

AppCore::~AppCore() {
  teardown();
}

void AppCore::set_plugins_and_hooks(std::vector<std::unique_ptr<Plugin>> plugins, CommandHandler handler,
                                    SetupHook setup, PageLoadHook page_load) {
  plugins_ = std::move(plugins);
  handler_ = std::move(handler);
  setup_ = std::move(setup);
  page_load_ = std::move(page_load);
  backend_->attach(*this, context_.assets);
}

Status AppCore::initialize_plugins() {
  App app = handle();
  for (auto& plugin : plugins_) {
    auto entry = context_.plugin_config.find(std::string(plugin->name()));
    // A plug-in with no entry in plugin_config is initialized with a null JSON value.
    const nlohmann::json config = entry == context_.plugin_config.end() ? nlohmann::json() : entry->second;
    auto status = plugin->initialize(app, config);
    if (!status) {
      // The sentence is built first: teardown destroys the plug-in that names it.
      Error failure =
          Error::caused("Unable to initialize the plug-in " + std::string(plugin->name()), status.error());
      teardown();
      return failure;
    }
  }
  return {};
}

std::vector<Plugin*> AppCore::plugins() const {
  std::vector<Plugin*> out;
  for (const auto& p : plugins_)
    out.push_back(p.get());
  return out;
}

void AppCore::end_before_run(int code) {
  // A code set here makes run skip the loop: it tears down and returns this code with no restart.
  end_before_run_ = code;
}

RunOutcome AppCore::run(RunEventHandler handler) {
  if (end_before_run_) {
    teardown();
    return RunOutcome{*end_before_run_, false};
  }
  run_handler_ = std::move(handler);
  if (!first_window_url_.empty()) backend_->prepare_window(first_window_url_, first_window_hosts_);
  int loop_code = backend_->run();
  // The loop's own code counts only when nothing else set one. After a heard exit request,
  // exit_code_ already holds the requested code, and after a failed set-up it holds
  // kFatalStartExitCode.
  if (!exiting_ && !setup_failed_) exit_code_ = loop_code;
  if (!setup_failed_) {
    RunEvent exit_event;
    exit_event.kind = RunEventKind::Exit;
    exit_event.exit_code = exit_code_;
    dispatch_run_event(exit_event);
  }
  // For example, App::restart sets exit_code_ to kRestartExitCode through handle_exit_request, and
  // the outcome here is {kRestartExitCode, true}.
  RunOutcome outcome{exit_code_, !setup_failed_ && exit_code_ == kRestartExitCode};
  teardown();
  return outcome;
}

void AppCore::teardown() {
  if (runtime_) runtime_->shutdown();
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;
  std::map<std::string, std::shared_ptr<TrayIcon>, std::less<>> trays;
  std::multimap<std::string, AppEventHandler> listeners;
  {
    std::lock_guard lock(mutex_);
    // The registries are swapped out under the lock, so the windows, trays and listeners are
    // destroyed only after mutex_ is released.
    windows.swap(windows_);
    trays.swap(trays_);
    listeners.swap(listeners_);
  }
  // Windows still held elsewhere, such as in a handler's copy, learn that they are gone before the
  // core drops its own references.
  for (auto& [label, window] : windows)
    window->mark_destroyed();
  windows.clear();
  trays.clear();
  listeners.clear();
  registry_.clear();
  // Moving the plug-ins out leaves plugins_ empty while they are destroyed, so a plug-in reaching
  // plugins() during its destruction finds none.
  auto plugins = std::move(plugins_);
  plugins.clear();
  // Dropping the hooks releases the App handles they may have captured, so the core's members do
  // not keep the core alive.
  handler_ = nullptr;
  setup_ = nullptr;
  page_load_ = nullptr;
  run_handler_ = nullptr;
}

void AppCore::dispatch_run_event(RunEvent& event) {
  App app = handle();
  // The event goes by reference, so a handler can set prevent_exit, which handle_exit_request
  // reads afterwards.
  for (auto& plugin : plugins_)
    plugin->on_run_event(app, event);
  if (run_handler_) run_handler_(app, event);
}

// ---- registries

Result<std::shared_ptr<Window>> AppCore::add_window(const WindowAttributes& attributes) {
  // A duplicate label is refused before the backend creates anything.
  if (window(attributes.label))
    return Error("A window with the label `" + attributes.label + "` exists already");
  std::vector<std::string> scripts;
  // The page API script always comes first, ahead of the window's own initialization scripts.
  scripts.push_back(page_api_script());
  scripts.insert(scripts.end(), attributes.initialization_scripts.begin(),
                 attributes.initialization_scripts.end());
  ZVK_TRY_ASSIGN(auto backend, backend_->create_window(attributes, scripts));
  auto created = std::make_shared<Window>(handle(), attributes, std::move(backend));
  {
    std::lock_guard lock(mutex_);
    // The window is registered before the plug-ins hear of it, so on_window_created can already
    // find it by label.
    windows_.emplace(attributes.label, created);
  }
  for (auto& plugin : plugins_)
    plugin->on_window_created(*created);
  return created;
}

std::shared_ptr<Window> AppCore::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> AppCore::windows() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Window>> out;
  for (const auto& [label, w] : windows_)
    out.push_back(w);
  return out;
}

Status AppCore::add_tray(std::shared_ptr<TrayIcon> tray) {
  std::lock_guard lock(mutex_);
  // On a duplicate id, emplace keeps the tray registered first, and the new one is refused.
  if (!trays_.emplace(tray->id(), tray).second)
    return Error("A tray icon with the id `" + tray->id() + "` exists already");
  return {};
}

std::shared_ptr<TrayIcon> AppCore::tray(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

void AppCore::listen(std::string name, AppEventHandler handler) {
  std::lock_guard lock(mutex_);
  listeners_.emplace(std::move(name), std::move(handler));
}

void AppCore::emit(std::string name, std::string payload) {
  std::weak_ptr<AppCore> weak = shared_from_this();
  // If the core is gone when the posted job runs, the event is dropped.
  backend_->post([weak, name = std::move(name), payload = std::move(payload)]() {
    auto core = weak.lock();
    if (!core) return;
    std::vector<AppEventHandler> handlers;
    {
      std::lock_guard lock(core->mutex_);
      auto [first, last] = core->listeners_.equal_range(name);
      for (auto it = first; it != last; ++it)
        handlers.push_back(it->second);
    }
    AppEvent event{name, payload};
    for (auto& h : handlers)
      h(event);
  });
}

void AppCore::request_exit(int code) {
  std::weak_ptr<AppCore> weak = shared_from_this();
  auto job = [weak, code]() {
    if (auto core = weak.lock()) core->handle_exit_request(code);
  };
  runtime_->run_or_post_to_main(std::move(job));
}

void AppCore::handle_exit_request(std::optional<int> code) {
  // A handler that asks to exit while an exit request is being heard joins that request.
  if (exiting_ || setup_failed_ || hearing_exit_request_) return;
  RunEvent event;
  event.kind = RunEventKind::ExitRequested;
  event.exit_code = code;
  hearing_exit_request_ = true;
  dispatch_run_event(event);
  hearing_exit_request_ = false;
  // prevent_exit holds only for a request without a code. Closing the last window calls this with
  // no code, and a handler can keep the loop running, but an explicit exit(code) cannot be
  // prevented.
  if (!code && event.prevent_exit) return;
  exiting_ = true;
  // A request without a code that nobody prevented exits with 0.
  exit_code_ = code.value_or(0);
  backend_->quit(exit_code_);
}

// ---- backend events

void AppCore::ready() {
  // The set-up hook and the Ready event happen at most once, however often the backend reports
  // ready.
  if (setup_done_) return;
  setup_done_ = true;
  if (setup_) {
    startup_mark("set-up");
    Status status = setup_(handle());
    startup_mark("set-up done");
    if (!status) {
      report_fatal(setup_failure_text(status.error().sentence()));
      // After a failed set-up, no Ready event is dispatched, and run later skips the Exit event
      // and never reports a restart.
      setup_failed_ = true;
      exit_code_ = kFatalStartExitCode;
      backend_->quit(kFatalStartExitCode);
      return;
    }
  }
  RunEvent event;
  event.kind = RunEventKind::Ready;
  dispatch_run_event(event);
}

void AppCore::deliver_reply(const std::string& label, const std::string& call_id,
                            const ReplyOutcome& outcome) {
  if (auto w = window(label)) {
    if (auto backend = w->backend()) backend->deliver_reply(call_id, outcome);
  }
}

void AppCore::page_call(PageCall call) {
  startup_mark("page call", call.command);
  std::weak_ptr<AppCore> weak = shared_from_this();
  // The reply callback may be invoked from any thread and after the core is gone; the weak pointer
  // drops such late answers.
  Reply reply(call.command,
              [weak, label = call.origin.window_label, id = call.call_id](ReplyOutcome outcome) {
                auto core = weak.lock();
                if (!core) return;
                startup_mark("page call answered");
                // An answer given on the main thread goes to the backend at once: delivering runs no code
                // of the caller's (it only hands the answer to the page channel), and a pass through the
                // main loop would add a loop iteration to the latency of every call.
                core->runtime_->run_or_post_to_main([weak, label, id, outcome = std::move(outcome)]() {
                  if (auto core = weak.lock()) core->deliver_reply(label, id, outcome);
                });
              });
  // The authority check comes before the handler, so a refused command never reaches it.
  if (!context_.authority.check(call.command, call.origin)) {
    reply.reject(refusal_text(call.command));
    return;
  }
  CommandCall command{call.command, std::move(call.payload), call.origin, handle(), reply};
  bool taken = false;
  if (handler_) {
    try {
      // The handler returns whether it took the call, and an untaken call is rejected as not found
      // below.
      taken = handler_(command);
    } catch (...) {
      report_fatal(describe_exception(std::current_exception()));
      taken = true;  // the reply goes away unanswered and says so
    }
  }
  if (!taken) reply.reject(not_found_text(call.command));
}

void AppCore::window_event(const std::string& label, WindowEvent& event) {
  auto w = window(label);
  if (!w) return;
  // The window's own handlers see Destroyed before the window leaves the registry.
  w->dispatch_event(event);
  if (event.kind != WindowEventKind::Destroyed) return;
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
    last = windows_.empty();
  }
  w->mark_destroyed();
  // When the last window goes, an exit request without a code follows, which a run-event handler
  // may prevent.
  if (last) handle_exit_request(std::nullopt);
}

void AppCore::page_load(const std::string& label, const PageLoad& load) {
  auto w = window(label);
  if (!w) return;
  if (w->attributes().on_page_load) w->attributes().on_page_load(*w, load);
  for (auto& plugin : plugins_)
    plugin->on_page_load(*w, load);
  if (page_load_) page_load_(*w, load);
}

bool AppCore::navigation(const std::string& label, const std::string& url) {
  auto w = window(label);
  if (!w) return false;
  auto parsed = Url::parse(url);
  if (!parsed) return false;
  // An unparsable URL is refused, and a window with no navigation hook allows every parsed URL.
  if (!w->attributes().on_navigation) return true;
  return w->attributes().on_navigation(*w, *parsed);
}

bool AppCore::navigation_query(const std::string& label, const std::string& url) {
  auto w = window(label);
  if (!w) return false;
  auto parsed = Url::parse(url);
  if (!parsed) return false;
  if (!w->attributes().on_navigation_query) return true;
  return w->attributes().on_navigation_query(*w, *parsed);
}

NewWindowResponse AppCore::new_window(const std::string& label, const std::string& url) {
  auto w = window(label);
  auto parsed = Url::parse(url);
  // A new window is denied unless the source window exists, the URL parses and a hook decides
  // otherwise.
  if (!w || !parsed || !w->attributes().on_new_window) return NewWindowResponse::Deny;
  return w->attributes().on_new_window(*w, *parsed);
}

bool AppCore::download(const std::string& label, const DownloadRequest& request) {
  auto w = window(label);
  // A download is refused when the window is gone or has no download hook.
  if (!w || !w->attributes().on_download) return false;
  return w->attributes().on_download(*w, request);
}

void AppCore::download_saved(const std::string& label, const std::string& path) {
  auto w = window(label);
  if (w && w->attributes().on_download_saved) w->attributes().on_download_saved(*w, path);
}

void AppCore::document_title_changed(const std::string& label, const std::string& title) {
  auto w = window(label);
  if (w && w->attributes().on_document_title_changed) w->attributes().on_document_title_changed(*w, title);
}

void AppCore::tray_icon_event(const std::string& tray_id, const TrayIconEvent& event) {
  if (auto t = tray(tray_id)) t->dispatch_icon_event(event);
}

void AppCore::menu_event(const std::string& tray_id, const std::string& item_id) {
  if (auto t = tray(tray_id)) t->dispatch_menu_event(item_id);
}

void AppCore::second_instance(std::vector<std::string> args, std::string working_dir) {
  App app = handle();
  for (auto& plugin : plugins_)
    plugin->on_second_instance(app, args, working_dir);
}

void AppCore::deep_links(std::vector<std::string> urls) {
  App app = handle();
  for (auto& plugin : plugins_)
    plugin->on_deep_links(app, urls);
}

void AppCore::exit_requested(std::optional<int> code) {
  // A request from the backend takes the same path as App::exit, so the same guards and
  // prevent_exit rule apply.
  handle_exit_request(code);
}

}  // namespace zvk::shell
