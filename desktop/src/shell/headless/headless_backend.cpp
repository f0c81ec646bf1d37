/*
 * An in-memory implementation of the shell's backend, window and tray interfaces that records each
 * call in public fields for inspection and returns an injected error wherever the matching flag in
 * `failures` is set. Windows and trays are kept in maps by label and id, so the test-side methods
 * can find them and pass simulated platform happenings (page calls, loads, clicks, close requests)
 * to the attached ShellEvents. attach must run before run, create_window or any of those methods,
 * since they dereference events_. run takes posted jobs ahead of idle jobs until quit stores a
 * code; after that, post drops new jobs.
 */
#include "shell/headless/headless_backend.h"

#include <algorithm>

namespace zvk::shell::headless {

namespace {
// Every injected failure carries the name of its flag, so injected("tooltip") gives "Injected
// failure: tooltip".
Error injected(std::string_view what) {
  return Error("Injected failure: " + std::string(what));
}
}  // namespace

// ---- window

HeadlessWindow::HeadlessWindow(ShellEvents& events, const Failures& failures, WindowAttributes attrs,
                               std::vector<std::string> scripts_in)
    : attributes(std::move(attrs)),
      init_scripts(std::move(scripts_in)),
      visible(attributes.visible),
      theme(attributes.theme),
      current_title(attributes.title),
      current_url(attributes.url),
      events_(events),
      failures_(failures) {
  // The recorded geometry starts from the attributes: visibility, decorations and, only when an
  // inner size was given, the size; the position keeps its default until set_geometry supplies
  // one.
  geometry_record.visible = visible;
  geometry_record.decorations = attributes.decorations;
  if (attributes.inner_size) geometry_record.size = *attributes.inner_size;
}

// State changes push a name onto `operations` so that tests can check the order of calls;
// set_title keeps only the new value, and navigate, load_html and evaluate_script record into
// lists of their own.
Status HeadlessWindow::show() {
  operations.push_back("show");
  visible = true;
  return {};
}
Status HeadlessWindow::hide() {
  operations.push_back("hide");
  visible = false;
  return {};
}
Status HeadlessWindow::unminimize() {
  operations.push_back("unminimize");
  minimized = false;
  return {};
}
Status HeadlessWindow::set_focus() {
  operations.push_back("focus");
  ++focus_count;
  return {};
}
Status HeadlessWindow::set_maximized(bool on) {
  operations.push_back(on ? "maximize" : "unmaximize");
  maximized = on;
  return {};
}
Result<bool> HeadlessWindow::is_maximized() {
  return maximized;
}
Result<bool> HeadlessWindow::is_visible() {
  return visible;
}
Result<bool> HeadlessWindow::is_minimized() {
  return minimized;
}
Status HeadlessWindow::set_theme(std::optional<Theme> t) {
  operations.push_back("theme");
  theme = t;
  return {};
}
Status HeadlessWindow::set_title(const std::string& t) {
  current_title = t;
  return {};
}
Result<std::string> HeadlessWindow::title() {
  return current_title;
}
// navigate and load_html replace current_url at once but raise no load event; the backend's
// page_load does that.
Status HeadlessWindow::navigate(const std::string& url) {
  navigations.push_back(url);
  current_url = url;
  return {};
}
Status HeadlessWindow::load_html(const std::string& html, const std::string& url) {
  loaded_html.emplace_back(url, html);
  current_url = url;
  return {};
}
Result<std::string> HeadlessWindow::url() {
  return current_url;
}
Status HeadlessWindow::evaluate_script(const std::string& script) {
  scripts.push_back(script);
  return {};
}
// The CloseRequested event is passed by reference, so a handler that sets prevent_close keeps the
// window open; otherwise close goes on to destroy.
Status HeadlessWindow::close() {
  WindowEvent event;
  event.kind = WindowEventKind::CloseRequested;
  events_.window_event(attributes.label, event);
  if (event.prevent_close) return {};
  return destroy();
}
Status HeadlessWindow::destroy() {
  // A second destroy does nothing, so Destroyed is raised at most once per window, for example
  // when close is followed by an explicit destroy.
  if (destroyed) return {};
  destroyed = true;
  visible = false;
  operations.push_back("destroy");
  WindowEvent event;
  event.kind = WindowEventKind::Destroyed;
  events_.window_event(attributes.label, event);
  return {};
}
Result<WindowGeometry> HeadlessWindow::geometry() {
  // maximized, fullscreen and visible live in their own fields, changed by show, hide,
  // set_maximized and set_geometry, so they overwrite the stored record on each read.
  WindowGeometry g = geometry_record;
  g.maximized = maximized;
  g.fullscreen = fullscreen;
  g.visible = visible;
  return g;
}
Status HeadlessWindow::set_geometry(const WindowGeometry& g, bool size, bool position, bool max,
                                    bool decorations, bool full, bool vis) {
  // Each flag selects one part of `g` to apply, and position is taken only when `g` carries one,
  // so a restore without a position keeps the old one; the call is recorded as "restore" whatever
  // the flags are.
  operations.push_back("restore");
  if (size) geometry_record.size = g.size;
  if (position && g.position) geometry_record.position = g.position;
  if (max) maximized = g.maximized;
  if (decorations) geometry_record.decorations = g.decorations;
  if (full) fullscreen = g.fullscreen;
  if (vis) visible = g.visible;
  return {};
}
void HeadlessWindow::deliver_reply(const std::string& call_id, const ReplyOutcome& outcome) {
  // emplace keeps the first reply for a call id; a later reply with the same id leaves the map
  // unchanged.
  replies.emplace(call_id, outcome);
}
void HeadlessWindow::set_cookie(const Cookie& cookie, std::function<void(Status)> done) {
  // With the cookie_store failure set, done receives the error and the stored cookies are left as
  // they are.
  if (failures_.cookie_store) {
    done(injected("cookie store"));
    return;
  }
  // The new cookie replaces any stored one with the same name, domain and path, so the list holds
  // at most one cookie per such triple.
  std::erase_if(cookies, [&](const Cookie& c) {
    return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
  });
  cookies.push_back(cookie);
  done({});
}
void HeadlessWindow::cookies_for_url(const std::string& url,
                                     std::function<void(Result<std::vector<Cookie>>)> done) {
  if (failures_.cookie_store) {
    done(injected("cookie store"));
    return;
  }
  auto parsed = Url::parse(url);
  if (!parsed) {
    done(Error("Not a URL: " + url));
    return;
  }
  std::vector<Cookie> out;
  const std::string host = parsed->hostname();
  const std::string path = parsed->pathname();
  for (const auto& c : cookies) {
    if (c.domain != host) continue;
    // rfind at position 0 tests for a prefix: a cookie path "/a" matches "/a/b" and also "/ab".
    if (path.rfind(c.path, 0) != 0) continue;
    if (c.secure && parsed->scheme() != "https") continue;
    out.push_back(c);
  }
  done(std::move(out));
}

// ---- tray

HeadlessTray::HeadlessTray(const Failures& failures, std::string id_in, RgbaImage icon_in,
                           std::optional<std::string> tooltip_in, std::optional<Menu> menu_in)
    : id(std::move(id_in)),
      icon(std::move(icon_in)),
      tooltip(std::move(tooltip_in)),
      menu(std::move(menu_in)),
      failures_(failures) {}

Status HeadlessTray::set_menu(const Menu& m) {
  menu = m;
  ++menu_sets;
  return {};
}

Status HeadlessTray::set_tooltip(const std::optional<std::string>& t) {
  if (failures_.tooltip) return injected("tooltip");
  tooltip = t;
  return {};
}

// ---- backend

HeadlessBackend::HeadlessBackend() : main_id_(std::this_thread::get_id()) {}

HeadlessBackend::~HeadlessBackend() = default;

void HeadlessBackend::post(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  if (ended_) {
    lock.unlock();
    return;  // dropped: `job` is destroyed here, outside the lock
  }
  // queue_ is only touched under mutex_, so post may be called from any thread; the notify wakes
  // run if it is waiting.
  queue_.push_back(std::move(job));
  wake_.notify_all();
}

// main_id_ is the thread that constructed the backend, which may differ from the thread that calls
// run.
bool HeadlessBackend::is_main_thread() const {
  return std::this_thread::get_id() == main_id_;
}

void HeadlessBackend::attach(ShellEvents& events, AssetResolver resolver) {
  events_ = &events;
  assets = std::move(resolver);
}

int HeadlessBackend::run() {
  running_ = true;
  // ready fires before the loop, so its handlers can post jobs or quit before any job runs.
  events_->ready();
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      // Posted jobs take precedence: an idle job runs only when queue_ is empty. A stored quit
      // code ends the loop even while jobs are still waiting.
      wake_.wait(lock, [&] { return quit_code || !queue_.empty() || !idle_.empty(); });
      if (quit_code) break;
      if (!queue_.empty()) {
        job = std::move(queue_.front());
        queue_.pop_front();
      } else {
        job = std::move(idle_.front());
        idle_.pop_front();
      }
    }
    // The job runs without the lock held, so it may itself post, quit or add idle jobs.
    job();
  }
  // Once ended_ is set, post drops new jobs; the leftover posted jobs are swapped out under the
  // lock and destroyed only after it is released.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    dropped.swap(queue_);
    running_ = false;
  }
  dropped.clear();
  idle_.clear();
  // The loop exits only through the quit_code check, so the optional holds a value here.
  return *quit_code;
}

void HeadlessBackend::quit(int code) {
  std::lock_guard lock(mutex_);
  // The first code wins: quit(2) followed by quit(5) makes run return 2.
  if (!quit_code) quit_code = code;
  wake_.notify_all();
}

// Runs posted jobs on the caller's thread until queue_ is empty, including jobs those jobs post,
// so a test can drain work without calling run; idle jobs are never run here.
void HeadlessBackend::pump() {
  while (true) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

void HeadlessBackend::when_idle(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(job));
  wake_.notify_all();
}

Result<std::shared_ptr<WindowBackend>> HeadlessBackend::create_window(
    const WindowAttributes& attributes, const std::vector<std::string>& init_scripts) {
  // An injected failure returns before anything is stored, so window(label) finds no new entry.
  if (failures.create_window) return injected("create window");
  auto w = std::make_shared<HeadlessWindow>(*events_, failures, attributes, init_scripts);
  // A second window with the same label replaces the map entry; the earlier object lives on while
  // others hold it.
  windows_[attributes.label] = w;
  return std::shared_ptr<WindowBackend>(w);
}

Result<std::shared_ptr<TrayBackend>> HeadlessBackend::create_tray(const std::string& id,
                                                                  const RgbaImage& icon,
                                                                  const std::optional<std::string>& tooltip,
                                                                  const std::optional<Menu>& menu) {
  if (failures.create_tray) return injected("create tray");
  auto t = std::make_shared<HeadlessTray>(failures, id, icon, tooltip, menu);
  trays_[id] = t;
  return std::shared_ptr<TrayBackend>(t);
}

Status HeadlessBackend::check_menu(const std::vector<MenuItemAttributes>&) {
  if (failures.menu_build) return injected("menu build");
  return {};
}

Result<bool> HeadlessBackend::acquire_single_instance(const std::string& identifier,
                                                      const std::vector<std::string>&) {
  single_instance_claims.push_back(identifier);
  // Every claim is recorded, and each call returns whatever the test stored in first_instance.
  return first_instance;
}

Status HeadlessBackend::open_url(const std::string& url) {
  if (failures.opener) return injected("opener");
  opened_urls.push_back(url);
  return {};
}

void HeadlessBackend::show_notification(const NotificationSender& sender, const Notification& notification,
                                        std::function<void(Status)> done) {
  if (failures.notification) {
    done(injected("notification"));
    return;
  }
  notifications.push_back(notification);
  notification_senders.push_back(sender);
  done(ok_status());
}

Status HeadlessBackend::set_autostart(const AutostartEntry& entry, bool enabled) {
  if (failures.autostart) return injected("autostart");
  // Entries are keyed by identifier: enabling again overwrites the entry, and disabling one that
  // is absent does nothing.
  if (enabled) {
    autostart_entries[entry.identifier] = entry;
  } else {
    autostart_entries.erase(entry.identifier);
  }
  return {};
}

Result<bool> HeadlessBackend::autostart_enabled(const AutostartEntry& entry) {
  if (failures.autostart) return injected("autostart");
  return autostart_entries.contains(entry.identifier);
}

// ---- the test's side

std::string HeadlessBackend::page_call(const std::string& label, const std::string& url,
                                       const std::string& command, Payload payload,
                                       std::string webview_label) {
  PageCall call;
  // Call ids count up per backend, and the id is returned so the test can find the answer in the
  // window's `replies`.
  call.call_id = "call-" + std::to_string(next_call_++);
  call.origin.window_label = label;
  // An empty webview label means the window's own view.
  call.origin.webview_label = webview_label.empty() ? label : std::move(webview_label);
  call.origin.url = url;
  call.command = command;
  call.payload = std::move(payload);
  // The id is copied before `call` is moved into the event.
  std::string id = call.call_id;
  events_->page_call(std::move(call));
  return id;
}

void HeadlessBackend::request_close(const std::string& label) {
  // Goes through close, so handlers may still prevent it; an unknown or destroyed label does
  // nothing.
  if (auto w = window(label); w && !w->destroyed) (void)w->close();
}

void HeadlessBackend::page_load(const std::string& label, PageLoadKind kind, const std::string& url) {
  // The URL is updated before handlers run, so they see it through url(); an unknown label still
  // raises the event.
  if (auto w = window(label)) w->current_url = url;
  events_->page_load(label, PageLoad{kind, url});
}

bool HeadlessBackend::navigation_query(const std::string& label, const std::string& url) {
  return events_->navigation_query(label, url);
}

void HeadlessBackend::page_load_failed(const std::string& label, const std::string& url,
                                       const std::string& error) {
  // Unlike page_load, a failed load leaves the window's current_url unchanged.
  events_->page_load(label, PageLoad{PageLoadKind::Failed, url, error});
}

bool HeadlessBackend::navigation_request(const std::string& label, const std::string& url) {
  return events_->navigation(label, url);
}

NewWindowResponse HeadlessBackend::new_window_request(const std::string& label, const std::string& url) {
  return events_->new_window(label, url);
}

void HeadlessBackend::document_title(const std::string& label, const std::string& title) {
  events_->document_title_changed(label, title);
}

void HeadlessBackend::click_tray(const std::string& tray_id, TrayIconEvent event) {
  events_->tray_icon_event(tray_id, event);
}

void HeadlessBackend::choose_menu_item(const std::string& tray_id, const std::string& item_id) {
  // A check item flips its state before the menu event is raised, so handlers see the new state;
  // an item whose checked state has no value is left alone, and the event is raised even for an
  // unknown tray or item.
  if (auto t = tray(tray_id); t && t->menu) {
    if (auto item = t->menu->item(item_id); item && item->is_check_item()) {
      auto checked = item->is_checked();
      if (checked) item->set_checked_state(!*checked);
    }
  }
  events_->menu_event(tray_id, item_id);
}

void HeadlessBackend::second_instance(std::vector<std::string> args, std::string working_dir) {
  events_->second_instance(std::move(args), std::move(working_dir));
}

void HeadlessBackend::deep_links(std::vector<std::string> urls) {
  events_->deep_links(std::move(urls));
}

void HeadlessBackend::system_exit_request(std::optional<int> code) {
  events_->exit_requested(code);
}

std::shared_ptr<HeadlessWindow> HeadlessBackend::window(const std::string& label) const {
  // Returns null for an unknown label; destroyed windows stay in the map and are still found.
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<HeadlessTray> HeadlessBackend::tray(const std::string& id) const {
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

}  // namespace zvk::shell::headless
