/*
 * Implements the builder that collects a window's attributes and hands them to the core on the
 * main thread, and the Window whose operations all reach the WindowBackend on the main thread
 * through on_backend or the cookie helpers. The backend pointer and the event handler list are the
 * state shared across threads, both guarded by mutex_. mark_destroyed clears the pointer, and
 * after that every operation reports kWindowGoneText instead of reaching a backend. Each posted
 * job captures shared_from_this, so a Window must already be owned by a shared_ptr when an
 * operation is called, and it stays alive until its job has run.
 */
#include "shell/window.h"

#include <future>

#include "shell/app_core.h"
#include "shell/backend.h"
#include "shell/runtime.h"

namespace zvk::shell {

// Label and URL are the only attributes fixed up front; the rest keep WindowAttributes' defaults
// until a setter changes them.
WindowBuilder::WindowBuilder(App app, std::string label, std::string url) : app_(std::move(app)) {
  attributes_.label = std::move(label);
  attributes_.url = std::move(url);
}
// Appends rather than replaces: each call adds one more script, and the scripts keep the order of
// the calls.
WindowBuilder& WindowBuilder::initialization_script(std::string script) {
  attributes_.initialization_scripts.push_back(std::move(script));
  return *this;
}
// Each setter overwrites one attribute, so a later call wins, and returns the builder so calls
// chain.
WindowBuilder& WindowBuilder::title(std::string title) {
  attributes_.title = std::move(title);
  return *this;
}
WindowBuilder& WindowBuilder::inner_size(double width, double height) {
  attributes_.inner_size = LogicalSize{width, height};
  return *this;
}
WindowBuilder& WindowBuilder::min_inner_size(double width, double height) {
  attributes_.min_inner_size = LogicalSize{width, height};
  return *this;
}
WindowBuilder& WindowBuilder::resizable(bool on) {
  attributes_.resizable = on;
  return *this;
}
WindowBuilder& WindowBuilder::decorations(bool on) {
  attributes_.decorations = on;
  return *this;
}
WindowBuilder& WindowBuilder::visible(bool on) {
  attributes_.visible = on;
  return *this;
}
WindowBuilder& WindowBuilder::theme(std::optional<Theme> theme) {
  attributes_.theme = theme;
  return *this;
}
WindowBuilder& WindowBuilder::background_color(Rgba color) {
  attributes_.background_color = color;
  return *this;
}
WindowBuilder& WindowBuilder::webview_background_color(Rgba color) {
  attributes_.webview_background_color = color;
  return *this;
}
// Each handler setter replaces any handler set before, so a window holds at most one handler of
// each kind.
WindowBuilder& WindowBuilder::on_document_title_changed(
    std::function<void(Window&, const std::string&)> handler) {
  attributes_.on_document_title_changed = std::move(handler);
  return *this;
}
WindowBuilder& WindowBuilder::on_navigation(std::function<bool(Window&, const Url&)> handler) {
  attributes_.on_navigation = std::move(handler);
  return *this;
}
WindowBuilder& WindowBuilder::on_new_window(std::function<NewWindowResponse(Window&, const Url&)> handler) {
  attributes_.on_new_window = std::move(handler);
  return *this;
}
WindowBuilder& WindowBuilder::on_navigation_query(std::function<bool(Window&, const Url&)> handler) {
  attributes_.on_navigation_query = std::move(handler);
  return *this;
}
WindowBuilder& WindowBuilder::on_page_load(std::function<void(Window&, const PageLoad&)> handler) {
  attributes_.on_page_load = std::move(handler);
  return *this;
}

WindowBuilder& WindowBuilder::on_download(std::function<bool(Window&, const DownloadRequest&)> handler) {
  attributes_.on_download = std::move(handler);
  return *this;
}

WindowBuilder& WindowBuilder::on_download_saved(std::function<void(Window&, const std::string&)> handler) {
  attributes_.on_download_saved = std::move(handler);
  return *this;
}

// Copies the app and attributes into the job, so it owns them on the main thread whatever happens
// to the builder afterwards; run_on_main hands add_window's result back to the caller.
Result<std::shared_ptr<Window>> WindowBuilder::build() {
  App app = app_;
  WindowAttributes attributes = attributes_;
  return app.runtime().run_on_main(
      [app, attributes]() -> Result<std::shared_ptr<Window>> { return app.core().add_window(attributes); });
}

// label_ is declared before attributes_, so it is initialized first and copies the label before
// attributes is moved from.
Window::Window(App app, WindowAttributes attributes, std::shared_ptr<WindowBackend> backend)
    : app_(std::move(app)),
      label_(attributes.label),
      attributes_(std::move(attributes)),
      backend_(std::move(backend)) {}

Window::~Window() = default;

// Returns a copy taken under the lock, so the backend stays alive for the caller even if
// mark_destroyed runs meanwhile.
std::shared_ptr<WindowBackend> Window::backend() const {
  std::lock_guard lock(mutex_);
  return backend_;
}

// Moves the backend and handlers into locals so their destructors run after the lock is released;
// a destructor that called back into this Window, through backend() or on_window_event, would
// otherwise try to take the non-recursive mutex_ while it is held.
void Window::mark_destroyed() {
  std::shared_ptr<WindowBackend> old;
  std::vector<WindowEventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    old.swap(backend_);
    handlers.swap(handlers_);
  }
}

// R is whatever the backend call returns, Status or a Result; the gone case builds an Error that
// converts to R, so each operation keeps one return type whether or not the window still exists.
template <typename F>
auto Window::on_backend(F&& f) {
  using R = std::invoke_result_t<F&, WindowBackend&>;
  auto self = shared_from_this();
  return app_.runtime().run_on_main([self, f = std::forward<F>(f)]() mutable -> R {
    auto backend = self->backend();
    // Checked inside the job on the main thread, so a window destroyed between posting and running
    // is still reported as gone.
    if (!backend) return Error(std::string(kWindowGoneText));
    return f(*backend);
  });
}

// Each operation below wraps one backend call in on_backend; the lambdas capture their arguments
// by value or by move because the job may run later on another thread.
Status Window::show() {
  return on_backend([](WindowBackend& b) { return b.show(); });
}
Status Window::hide() {
  return on_backend([](WindowBackend& b) { return b.hide(); });
}
Status Window::unminimize() {
  return on_backend([](WindowBackend& b) { return b.unminimize(); });
}
Status Window::set_focus() {
  return on_backend([](WindowBackend& b) { return b.set_focus(); });
}
Status Window::maximize() {
  // maximize and unmaximize share set_maximized and differ only in its flag.
  return on_backend([](WindowBackend& b) { return b.set_maximized(true); });
}
Status Window::unmaximize() {
  return on_backend([](WindowBackend& b) { return b.set_maximized(false); });
}
Result<bool> Window::is_maximized() {
  return on_backend([](WindowBackend& b) { return b.is_maximized(); });
}
Result<bool> Window::is_visible() {
  return on_backend([](WindowBackend& b) { return b.is_visible(); });
}
Result<bool> Window::is_minimized() {
  return on_backend([](WindowBackend& b) { return b.is_minimized(); });
}
Status Window::set_theme(std::optional<Theme> theme) {
  return on_backend([theme](WindowBackend& b) { return b.set_theme(theme); });
}
Status Window::set_title(std::string title) {
  return on_backend([title = std::move(title)](WindowBackend& b) { return b.set_title(title); });
}
Result<std::string> Window::title() {
  return on_backend([](WindowBackend& b) { return b.title(); });
}
Status Window::navigate(std::string url) {
  return on_backend([url = std::move(url)](WindowBackend& b) { return b.navigate(url); });
}
Status Window::load_html(std::string html, std::string url) {
  return on_backend(
      [html = std::move(html), url = std::move(url)](WindowBackend& b) { return b.load_html(html, url); });
}
Result<std::string> Window::url() {
  return on_backend([](WindowBackend& b) { return b.url(); });
}
Status Window::close() {
  return on_backend([](WindowBackend& b) { return b.close(); });
}
Status Window::destroy() {
  return on_backend([](WindowBackend& b) { return b.destroy(); });
}
Result<WindowGeometry> Window::geometry() {
  return on_backend([](WindowBackend& b) { return b.geometry(); });
}
// The flags choose which parts of geometry apply; [=] copies geometry itself rather than referring
// to the caller's object.
Status Window::set_geometry(const WindowGeometry& geometry, bool size, bool position, bool maximized,
                            bool decorations, bool fullscreen, bool visible) {
  return on_backend([=](WindowBackend& b) {
    return b.set_geometry(geometry, size, position, maximized, decorations, fullscreen, visible);
  });
}

// Unlike on_backend, nothing waits: the job runs at once on the main thread or is posted there,
// the backend's status is discarded, and a window that is gone makes the job do nothing.
void Window::evaluate_script(std::string script) {
  auto self = shared_from_this();
  auto job = [self, script = std::move(script)]() {
    if (auto backend = self->backend()) (void)backend->evaluate_script(script);
  };
  app_.runtime().run_or_post_to_main(std::move(job));
}

// Handlers can be added from any thread; one added while an event is being dispatched first hears
// the next event, because dispatch works on a copy.
void Window::on_window_event(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_.push_back(std::move(handler));
}

// Copies the list under the lock and calls the handlers without it, so a handler may add handlers
// or query the window without deadlocking. All handlers share one event object, so a prevent_close
// set by one is seen by the later handlers and by the caller.
void Window::dispatch_event(WindowEvent& event) {
  std::vector<WindowEventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = handlers_;
  }
  for (auto& h : handlers)
    h(*this, event);
}

// done may be empty, so each call site checks it. The completion handed to the backend owns done,
// so the outcome reaches the caller whenever the backend finishes, which may be after this job has
// returned.
template <typename T, typename F>
void Window::with_cookie_store(F request, std::function<void(T)> done) {
  auto self = shared_from_this();
  app_.runtime().run_or_post_to_main([self, request = std::move(request), done = std::move(done)]() mutable {
    auto backend = self->backend();
    if (!backend) {
      if (done) done(Error(std::string(kWindowGoneText)));
      return;
    }
    request(*backend, [done = std::move(done)](T outcome) {
      if (done) done(std::move(outcome));
    });
  });
}

void Window::set_cookie_async(Cookie cookie, std::function<void(Status)> done) {
  with_cookie_store<Status>(
      [cookie = std::move(cookie)](WindowBackend& backend, std::function<void(Status)> completion) {
        backend.set_cookie(cookie, std::move(completion));
      },
      std::move(done));
}

void Window::cookies_for_url_async(std::string url, std::function<void(Result<std::vector<Cookie>>)> done) {
  using Outcome = Result<std::vector<Cookie>>;
  with_cookie_store<Outcome>(
      [url = std::move(url)](WindowBackend& backend, std::function<void(Outcome)> completion) {
        backend.cookies_for_url(url, std::move(completion));
      },
      std::move(done));
}

namespace {
constexpr std::string_view kCookieOnMainText = "The cookie store cannot be awaited on the main thread";

// Waits at most bound: a bound of 5000 ms gives "did not answer within 5000 ms". get throws
// std::future_error when the promise is destroyed without a value, which happens when the
// completion holding it is dropped without running; that case is reported as kMainGoneText.
template <typename T>
Result<T> await_completion(std::future<Result<T>>& future, std::chrono::milliseconds bound) {
  if (future.wait_for(bound) != std::future_status::ready) {
    return Error("The cookie store did not answer within " + std::to_string(bound.count()) + " ms");
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    return Error(std::string(kMainGoneText));
  }
}
}  // namespace

// Refused on the main thread: the completion can only run there, so waiting there would stall the
// loop until the bound ran out.
Status Window::set_cookie(Cookie cookie, std::chrono::milliseconds bound) {
  if (app_.runtime().on_main_thread()) return Error(std::string(kCookieOnMainText));
  // The promise sits in a shared_ptr because std::function needs a copyable callable and a promise
  // cannot be copied. It also outlives a timeout, so a late answer still has a promise to fill.
  auto promise = std::make_shared<std::promise<Result<bool>>>();
  auto future = promise->get_future();
  // Status is carried as Result<bool> so that await_completion's Result<T> form serves both
  // waiting calls; the bool is dropped below.
  set_cookie_async(std::move(cookie), [promise](Status s) {
    if (s) {
      promise->set_value(true);
    } else {
      promise->set_value(std::move(s).error());
    }
  });
  auto r = await_completion(future, bound);
  if (!r) return std::move(r).error();
  return {};
}

// Same shape as set_cookie, except that the backend's Result passes straight through to the
// promise.
Result<std::vector<Cookie>> Window::cookies_for_url(std::string url, std::chrono::milliseconds bound) {
  if (app_.runtime().on_main_thread()) return Error(std::string(kCookieOnMainText));
  auto promise = std::make_shared<std::promise<Result<std::vector<Cookie>>>>();
  auto future = promise->get_future();
  cookies_for_url_async(std::move(url),
                        [promise](Result<std::vector<Cookie>> r) { promise->set_value(std::move(r)); });
  return await_completion(future, bound);
}

}  // namespace zvk::shell
