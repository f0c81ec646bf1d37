/*
 * Creates and drives one top-level GTK window that holds a WebKit view, turning GTK and WebKit
 * signals into the shell's window, page-load, title and new-window events. create builds the
 * object through a shared pointer, and build then configures the window and view, wires the
 * NavigationGate and InvokeChannel to the view, and connects every handler with `this` as its
 * data. Each handler takes a shared reference before reporting, so a listener that drops the
 * window cannot free it mid-handler. Public methods first check alive(), which fails after
 * "destroy". Cookie calls finish asynchronously through a heap-held Completion.
 */
#include "shell/gtk/web_window.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "shell/gtk/cookie_conversion.h"
#include "shell/gtk/main_thread_check.h"
#include "shell/gtk/monitor_placement.h"
#include "shell/gtk/user_script.h"
#include "shell/local_scheme.h"
#include "support/startup_trace.h"

namespace zvk::shell::gtk {
namespace {

// Maps 0–255 channels to GDK's 0–1 range; for example, a red of 128 becomes about 0.502.
GdkRGBA to_gdk(const Rgba& color) {
  return GdkRGBA{color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0};
}

// Carries a std::function through a C callback's gpointer; the callback takes ownership with a
// unique_ptr, and the Completion is freed once `done` has run.
template <typename T>
struct Completion {
  std::function<void(T)> done;
};

}  // namespace

Result<std::shared_ptr<WebWindow>> WebWindow::create(ShellEvents& events, WebKitWebContext* context,
                                                     std::shared_ptr<PageChannelServer> channels,
                                                     const WindowAttributes& attributes,
                                                     const std::vector<std::string>& init_scripts,
                                                     GObjectPtr<WebKitWebView> prepared) {
  // The shared pointer owns the object before build connects any handler, so the handlers'
  // shared_from_this calls always find an owner.
  expect_main_thread();
  std::shared_ptr<WebWindow> window(new WebWindow(events, attributes.label));
  window->build(context, std::move(channels), attributes, init_scripts, std::move(prepared));
  return window;
}

// Makes a view with its own user content manager, so each window's init scripts stay apart from
// other views on the same context.
GObjectPtr<WebKitWebView> WebWindow::prepare_view(WebKitWebContext* context) {
  expect_main_thread();
  GObjectPtr<WebKitUserContentManager> content = adopt(webkit_user_content_manager_new());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content.get(), nullptr));
  // g_object_ref_sink turns the view's floating reference into a normal one, which the returned
  // pointer owns; the local content reference is dropped on return, and the view holds the manager
  // it was constructed with.
  return adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
}

WebWindow::WebWindow(ShellEvents& events, std::string label) : events_(events), label_(std::move(label)) {}

WebWindow::~WebWindow() {
  // The handlers go first: destroying the window raises "destroy", and the channel goes before the view.
  connections_.clear();
  channel_.reset();
  window_.reset();
}

void WebWindow::build(WebKitWebContext* context, std::shared_ptr<PageChannelServer> channels,
                      const WindowAttributes& attributes, const std::vector<std::string>& init_scripts,
                      GObjectPtr<WebKitWebView> prepared) {
  // The window's look and settings are applied before it is shown, so it never appears unstyled.
  window_ = own_widget(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* window = GTK_WINDOW(window_.get());
  gtk_window_set_title(window, attributes.title.c_str());
  min_size_ = attributes.min_inner_size;
  gtk_window_set_resizable(window, attributes.resizable);
  gtk_window_set_decorated(window, attributes.decorations);
  // The result is discarded: alive() only fails once the window is destroyed, and window_ was set
  // just above.
  if (attributes.theme) (void)set_theme(attributes.theme);
  if (attributes.background_color) {
    const Rgba& c = *attributes.background_color;
    // 160 bytes fit the template with three numbers of up to three digits and an alpha with three
    // decimals.
    char css[160];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%d, %d, %d, %.3f); }", c.red, c.green,
                  c.blue, c.alpha / 255.0);
    background_ = adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(background_.get(), css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_.get()),
                                   GTK_STYLE_PROVIDER(background_.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  // A prepared view is used only if it belongs to this context; it may already be loading, so the
  // load at the end is then skipped. A view from another context is dropped here and a fresh one
  // is made.
  const bool loading = prepared && webkit_web_view_get_context(prepared.get()) == context;
  if (!loading) prepared = prepare_view(context);
  // The window's container holds the view from here on.
  view_ = prepared.get();
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // window.open() then always reaches "create" (and so the new-window handler), with or without a user
  // gesture; the handler decides, and no window is opened behind its back.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // A page gone back or forward to would be shown again from the page cache without a request, and so
  // without the step at which a refused navigation is dropped (see on_decide_policy): a page that was
  // allowed once (an identity provider's during the sign-in window) would come back when it no longer
  // is. Without the cache every history navigation loads, and is decided like any other.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  if (attributes.webview_background_color) {
    GdkRGBA color = to_gdk(*attributes.webview_background_color);
    webkit_web_view_set_background_color(view_, &color);
  }
  // Built before channel_, but the callback only reads channel_ when a document is leaving, by
  // which time both exist. It clears leaving_committed_ so that on_load_changed can tell whether
  // that leave reaches a commit.
  gate_ = std::make_unique<NavigationGate>(view_, events_, label_, [this] {
    channel_->document_leaving();
    leaving_committed_ = false;
  });
  channel_ = std::make_unique<InvokeChannel>(view_, std::move(channels),
                                             [this](ChannelCall call) { page_call(std::move(call)); });
  // Scripts are added before the view is shown or loads, so the first document already gets them.
  for (const auto& script : init_scripts)
    add_top_frame_script(content, script.c_str());
  gtk_container_add(GTK_CONTAINER(window_.get()), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  // Each connection is kept in connections_, which the destructor clears first, so no handler runs
  // on a half-destroyed object.
  connections_.push_back(connect_signal(window_.get(), "delete-event", &WebWindow::on_delete, this));
  connections_.push_back(connect_signal(window_.get(), "destroy", &WebWindow::on_destroy, this));
  connections_.push_back(connect_signal(window_.get(), "configure-event", &WebWindow::on_configure, this));
  connections_.push_back(
      connect_signal(window_.get(), "window-state-event", &WebWindow::on_window_state, this));
  connections_.push_back(connect_signal(window_.get(), "focus-in-event", &WebWindow::on_focus_in, this));
  connections_.push_back(connect_signal(window_.get(), "focus-out-event", &WebWindow::on_focus_out, this));
  connections_.push_back(connect_signal(view_, "load-changed", &WebWindow::on_load_changed, this));
  connections_.push_back(connect_signal(view_, "load-failed", &WebWindow::on_load_failed, this));
  connections_.push_back(connect_signal(view_, "user-message-received", &WebWindow::on_page_message, this));
  connections_.push_back(connect_signal(view_, "notify::title", &WebWindow::on_title, this));
  connections_.push_back(connect_signal(view_, "decide-policy", &WebWindow::on_decide_policy, this));
  connections_.push_back(connect_signal(view_, "create", &WebWindow::on_create, this));
  connections_.push_back(
      connect_signal(view_, "web-process-terminated", &WebWindow::on_web_process_terminated, this));
  // Downloads are handled apart from the window events, under the same label.
  downloads_ = std::make_unique<DownloadHandler>(events_, label_, view_);

  if (startup_trace_enabled()) {
    // Marks only the first draw: the handler then disconnects every handler on the window whose
    // data is null, which includes itself.
    g_signal_connect(window_.get(), "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t*, gpointer) {
                       startup_mark("window drawn");
                       g_signal_handlers_disconnect_matched(widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                                            nullptr, nullptr);
                       return FALSE;
                     }),
                     nullptr);
  }
  // The first size, fitted to the monitor the window system will place the window on.
  if (auto area = landing_work_area(gtk_widget_get_display(window_.get()), nullptr, std::nullopt, {})) {
    // Needs a realized window to measure; with decorations off it is 0 and the full area is
    // available to the content.
    const int title_bar = title_bar_height();
    fit_min_size(*area, title_bar);
    if (attributes.inner_size) {
      // An inner size larger than the work area is fitted to it, never below the minimum size;
      // without a known area the requested size is used unfitted.
      LogicalSize first =
          fit_to_area(*attributes.inner_size, min_size_.value_or(LogicalSize{}), *area, title_bar);
      gtk_window_set_default_size(window, static_cast<int>(first.width), static_cast<int>(first.height));
    }
  } else {
    fit_min_size(std::nullopt, 0);
    if (attributes.inner_size) {
      gtk_window_set_default_size(window, static_cast<int>(attributes.inner_size->width),
                                  static_cast<int>(attributes.inner_size->height));
    }
  }
  if (attributes.visible) gtk_widget_show(window_.get());
  startup_mark("view created");
  // A window from create with an empty URL stays blank until navigate or load_html is called.
  if (!loading && !attributes.url.empty()) webkit_web_view_load_uri(view_, attributes.url.c_str());
}

Status WebWindow::alive(std::source_location caller) const {
  expect_main_thread(caller);
  // destroyed_ is set in on_destroy, and window_ is null once the destructor has run; either way
  // every public call then returns the window-gone error.
  if (destroyed_ || !window_) return Error(std::string(kWindowGoneText));
  return ok_status();
}

Status WebWindow::show() {
  ZVK_TRY(alive());
  gtk_widget_show(window_.get());
  return ok_status();
}

Status WebWindow::hide() {
  ZVK_TRY(alive());
  gtk_widget_hide(window_.get());
  return ok_status();
}

Status WebWindow::unminimize() {
  ZVK_TRY(alive());
  gtk_window_deiconify(GTK_WINDOW(window_.get()));
  return ok_status();
}

Status WebWindow::set_focus() {
  ZVK_TRY(alive());
  gtk_window_present(GTK_WINDOW(window_.get()));
  return ok_status();
}

Status WebWindow::set_maximized(bool maximized) {
  ZVK_TRY(alive());
  if (maximized) {
    gtk_window_maximize(GTK_WINDOW(window_.get()));
  } else {
    gtk_window_unmaximize(GTK_WINDOW(window_.get()));
  }
  return ok_status();
}

Result<bool> WebWindow::is_maximized() {
  ZVK_TRY(alive());
  return static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(window_.get())));
}

Result<bool> WebWindow::is_visible() {
  ZVK_TRY(alive());
  return static_cast<bool>(gtk_widget_get_visible(window_.get()));
}

Result<bool> WebWindow::is_minimized() {
  ZVK_TRY(alive());
  return minimized_;
}

Status WebWindow::set_theme(std::optional<Theme> theme) {
  ZVK_TRY(alive());
  // GTK 3 has no per-window theme: the dark preference is the application's (every window follows it).
  // Each change reloads the whole theme (tens of milliseconds), so the same value is not set again.
  GtkSettings* settings = gtk_settings_get_default();
  // Only an explicit Dark means dark: Light and no theme both mean FALSE.
  const gboolean dark = theme && *theme == Theme::Dark ? TRUE : FALSE;
  gboolean now = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
  if (now != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
  return ok_status();
}

Status WebWindow::set_title(const std::string& title) {
  ZVK_TRY(alive());
  gtk_window_set_title(GTK_WINDOW(window_.get()), title.c_str());
  return ok_status();
}

Result<std::string> WebWindow::title() {
  ZVK_TRY(alive());
  const char* title = gtk_window_get_title(GTK_WINDOW(window_.get()));
  return std::string(title ? title : "");
}

Status WebWindow::navigate(const std::string& url) {
  ZVK_TRY(alive());
  webkit_web_view_load_uri(view_, url.c_str());
  return ok_status();
}

Status WebWindow::load_html(const std::string& html, const std::string& url) {
  ZVK_TRY(alive());
  // Shown in place of the failed load of `url`: the back-forward list keeps that entry, and a reload loads
  // `url` itself.
  webkit_web_view_load_alternate_html(view_, html.c_str(), url.c_str(), nullptr);
  // Read by on_load_failed, which keeps WebKit's error page off only when this was called during
  // the failed-load event.
  html_loaded_ = true;
  return ok_status();
}

Result<std::string> WebWindow::url() {
  ZVK_TRY(alive());
  const char* uri = webkit_web_view_get_uri(view_);
  return std::string(uri ? uri : "");
}

Status WebWindow::evaluate_script(const std::string& script) {
  ZVK_TRY(alive());
  // Runs through the channel, which knows which document it is sending to.
  channel_->evaluate(script);
  return ok_status();
}

Status WebWindow::close() {
  ZVK_TRY(alive());
  // Unlike destroy(), which skips that question and ends the window at once.
  gtk_window_close(GTK_WINDOW(window_.get()));  // "delete-event" asks the shell first
  return ok_status();
}

Status WebWindow::destroy() {
  ZVK_TRY(alive());
  gtk_widget_destroy(window_.get());
  return ok_status();
}

int WebWindow::title_bar_height() {
  GtkWidget* window = window_.get();
  if (!gtk_window_get_decorated(GTK_WINDOW(window))) return 0;
  // The window's own child, the web view, is skipped, and so is any hidden child; the tallest
  // visible child with the "titlebar" style class gives the height.
  gtk_widget_realize(window);  // GTK makes its own title bar, where it draws one, as the window is realized
  struct Found {
    GtkWidget* content;
    int height = 0;
  } found{gtk_bin_get_child(GTK_BIN(window))};
  // forall, unlike foreach, also visits the window's internal children, which include the title
  // bar GTK draws itself.
  gtk_container_forall(
      GTK_CONTAINER(window),
      [](GtkWidget* child, gpointer data) {
        auto* f = static_cast<Found*>(data);
        if (child == f->content || !gtk_widget_get_visible(child) ||
            !gtk_style_context_has_class(gtk_widget_get_style_context(child), "titlebar")) {
          return;
        }
        int minimum = 0, natural = 0;
        gtk_widget_get_preferred_height(child, &minimum, &natural);
        f->height = std::max(f->height, natural);
      },
      &found);
  return found.height;
}

void WebWindow::fit_min_size(std::optional<GdkRectangle> area, int title_bar) {
  // With no minimum size nothing is hinted, and GTK keeps its own minimum.
  if (!min_size_) return;
  LogicalSize least = *min_size_;
  // The minimum itself is fitted to the area, so a minimum larger than the monitor cannot force
  // the window past its edges.
  if (area) least = fit_to_area(least, least, *area, title_bar);
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(least.width);
  hints.min_height = static_cast<int>(least.height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window_.get()), nullptr, &hints, GDK_HINT_MIN_SIZE);
}

Result<WindowGeometry> WebWindow::geometry() {
  ZVK_TRY(alive());
  WindowGeometry g;
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window_.get()), &width, &height);
  // Where the window system does not report positions, the geometry carries no position rather
  // than a wrong one.
  if (window_positions_known(gtk_widget_get_display(window_.get()))) {
    gtk_window_get_position(GTK_WINDOW(window_.get()), &x, &y);
    g.position = Position{x, y};
  }
  g.size = LogicalSize{static_cast<double>(width), static_cast<double>(height)};
  g.maximized = gtk_window_is_maximized(GTK_WINDOW(window_.get()));
  g.fullscreen = fullscreen_;
  g.decorations = gtk_window_get_decorated(GTK_WINDOW(window_.get()));
  g.visible = gtk_widget_get_visible(window_.get());
  return g;
}

// Each flag says whether the matching field of `g` is applied; an unset flag leaves that property
// as it is.
Status WebWindow::set_geometry(const WindowGeometry& g, bool size, bool position, bool maximized,
                               bool decorations, bool fullscreen, bool visible) {
  ZVK_TRY(alive());
  GtkWindow* window = GTK_WINDOW(window_.get());
  if (decorations) gtk_window_set_decorated(window, g.decorations);
  // Workaround: weston (10) ends a client that asks a maximized window, which is not full screen, to
  // leave the full screen (a protocol error: "xdg_surface geometry ... does not match the configured
  // maximized state"), whenever it asks; so the full screen is set only when it changes, and before the
  // maximize.
  if (fullscreen && g.fullscreen != fullscreen_) {
    if (g.fullscreen) {
      gtk_window_fullscreen(window);
    } else {
      gtk_window_unfullscreen(window);
    }
  }
  GdkDisplay* display = gtk_widget_get_display(window_.get());
  // A zero or negative width or height counts as no size: for example, a 0×600 size with `size`
  // set changes nothing.
  const bool resize = size && g.size.width > 0 && g.size.height > 0;
  const bool place = position && g.position && window_positions_known(display);
  if (resize || place) {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    LogicalSize bounds =
        resize ? g.size : LogicalSize{static_cast<double>(width), static_cast<double>(height)};
    std::optional<Position> at;
    if (place)
      at = onto_a_monitor(display, *g.position, static_cast<int>(bounds.width),
                          static_cast<int>(bounds.height));
    // Only a mapped window has a GdkWindow whose monitor can be asked; before that the landing
    // area comes from the target position.
    GdkWindow* shown = gtk_widget_get_mapped(window_.get()) ? gtk_widget_get_window(window_.get()) : nullptr;
    if (auto area = landing_work_area(display, shown, at, bounds)) {
      const int title_bar = title_bar_height();
      fit_min_size(*area, title_bar);
      bounds = fit_to_area(bounds, min_size_.value_or(LogicalSize{}), *area, title_bar);
      // The position is clamped after the size, so the fitted bounds, not the requested ones, stay
      // inside the work area.
      if (at) at = inside_area(*at, bounds, *area, title_bar);
    }
    if (resize) gtk_window_resize(window, static_cast<int>(bounds.width), static_cast<int>(bounds.height));
    if (at) gtk_window_move(window, at->x, at->y);
  }
  // Maximize comes after the size and position, and the visibility change last.
  if (maximized) ZVK_TRY(set_maximized(g.maximized));
  if (visible) gtk_widget_set_visible(window_.get(), g.visible);
  return ok_status();
}

void WebWindow::page_call(ChannelCall call) {
  PageCall page_call;
  page_call.call_id = std::move(call.message.call_id);
  // The label fills both label fields of the origin; the opaque flag tells whether the caller's
  // origin is opaque.
  page_call.origin = CallOrigin{label_, label_, std::move(call.caller_url), call.opaque_origin};
  page_call.command = std::move(call.message.command);
  page_call.payload = std::move(call.message.payload);
  // The listener may close or drop this window while handling the call; the reference keeps it
  // alive until the call returns.
  auto keep = shared_from_this();
  events_.page_call(std::move(page_call));
}

void WebWindow::deliver_reply(const std::string& call_id, const ReplyOutcome& outcome) {
  expect_main_thread();
  // After "destroy" the channel has forgotten its calls (see on_destroy), so late replies are
  // dropped.
  if (destroyed_) return;
  channel_->answer(call_id, outcome);
}

void WebWindow::set_cookie(const Cookie& cookie, std::function<void(Status)> done) {
  // On a dead window `done` runs at once, before anything is sent to WebKit.
  if (auto status = alive(); !status) {
    done(status);
    return;
  }
  WebKitCookieManager* manager =
      webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(view_));
  // The converted cookie only has to live until add_cookie has been called.
  SoupCookiePtr soup = to_soup_cookie(cookie);
  auto* completion = new Completion<Status>{std::move(done)};
  webkit_cookie_manager_add_cookie(
      manager, soup.get(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Completion<Status>> completion(static_cast<Completion<Status>*>(data));
        GError* raw = nullptr;
        if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &raw)) {
          GErrorPtr error(raw);
          completion->done(Error::caused("Unable to store the cookie", error_text(error.get())));
          return;
        }
        completion->done(ok_status());
      },
      completion);
}

void WebWindow::cookies_for_url(const std::string& url,
                                std::function<void(Result<std::vector<Cookie>>)> done) {
  if (auto status = alive(); !status) {
    done(status.error());
    return;
  }
  WebKitCookieManager* manager =
      webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(view_));
  using Cookies = Result<std::vector<Cookie>>;
  auto* completion = new Completion<Cookies>{std::move(done)};
  webkit_cookie_manager_get_cookies(
      manager, url.c_str(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Completion<Cookies>> completion(static_cast<Completion<Cookies>*>(data));
        GError* raw = nullptr;
        GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &raw);
        // Errors are told by `raw`, not by the list, since a URL with no cookies gives a null list
        // and no error.
        if (raw) {
          GErrorPtr error(raw);
          completion->done(Error::caused("Unable to read the cookies", error_text(error.get())));
          return;
        }
        std::vector<Cookie> cookies;
        for (GList* item = list; item; item = item->next) {
          cookies.push_back(from_soup_cookie(static_cast<SoupCookie*>(item->data)));
        }
        // Each SoupCookie has been converted by value above, so the list and its cookies are freed
        // here.
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        completion->done(std::move(cookies));
      },
      completion);
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  auto keep = window->shared_from_this();
  WindowEvent event;
  event.kind = WindowEventKind::CloseRequested;
  window->events_.window_event(window->label_, event);
  // TRUE stops GTK's default handling, so the window stays open when a listener set prevent_close.
  return event.prevent_close ? TRUE : FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  auto keep = window->shared_from_this();
  // Set before the event, so a listener calling back into the window gets the window-gone error.
  window->destroyed_ = true;
  // Pending page calls are dropped, since no reply can reach this window's page any more.
  window->channel_->forget_calls();
  WindowEvent event;
  event.kind = WindowEventKind::Destroyed;
  window->events_.window_event(window->label_, event);
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  auto keep = window->shared_from_this();
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(window->window_.get()), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window->window_.get()), &width, &height);
  Position position{x, y};
  LogicalSize size{static_cast<double>(width), static_cast<double>(height)};
  // Where the window system keeps positions to itself, the one GTK reports is no move.
  if (position != window->last_position_ &&
      window_positions_known(gtk_widget_get_display(window->window_.get()))) {
    window->last_position_ = position;
    WindowEvent event;
    event.kind = WindowEventKind::Moved;
    event.position = position;
    window->events_.window_event(window->label_, event);
  }
  if (size != window->last_size_ && !window->destroyed_) {
    window->last_size_ = size;
    WindowEvent event;
    event.kind = WindowEventKind::Resized;
    event.size = size;
    window->events_.window_event(window->label_, event);
  }
  // FALSE lets GTK go on handling the configure event.
  return FALSE;
}

gboolean WebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  auto keep = window->shared_from_this();
  bool maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  bool fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  // Only a maximize or full-screen change raises StateChanged; a minimize alone is recorded
  // without an event.
  bool changed = maximized != window->maximized_ || fullscreen != window->fullscreen_;
  window->maximized_ = maximized;
  window->fullscreen_ = fullscreen;
  // is_minimized reads this flag, since GTK 3 has no call that asks for it.
  window->minimized_ = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  if (changed && !window->destroyed_) {
    WindowEvent state;
    state.kind = WindowEventKind::StateChanged;
    window->events_.window_event(window->label_, state);
  }
  return FALSE;
}

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  auto keep = window->shared_from_this();
  WindowEvent event;
  event.kind = WindowEventKind::Focused;
  event.focused = true;
  window->events_.window_event(window->label_, event);
  return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  auto keep = window->shared_from_this();
  WindowEvent event;
  event.kind = WindowEventKind::Focused;
  event.focused = false;
  window->events_.window_event(window->label_, event);
  return FALSE;
}

void WebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  if (startup_trace_enabled()) {
    // Indexed by the load event's value, which runs started, redirected, committed, finished from
    // 0 to 3.
    static constexpr const char* kEvents[] = {"load started", "load redirected", "load committed",
                                              "load finished"};
    const char* uri = webkit_web_view_get_uri(view);
    startup_mark(kEvents[load_event], uri ? uri : "");
  }
  // A commit is not reported as a page load: the channel, the gate and the leaving flag are
  // updated and the handler returns.
  if (load_event == WEBKIT_LOAD_COMMITTED) {
    window->channel_->document_committed();  // the old document's calls can no longer be answered
    window->gate_->committed();
    window->leaving_committed_ = true;
    return;
  }
  // A load that ends without a commit (a download, a failure) leaves the document shown where it was.
  if (load_event == WEBKIT_LOAD_FINISHED && !window->leaving_committed_) window->channel_->document_stays();
  // Only "started" and "finished" reach the listener; "redirected" ends here.
  if (load_event != WEBKIT_LOAD_STARTED && load_event != WEBKIT_LOAD_FINISHED) return;
  // Taken only after the early returns, just before a listener can run.
  auto keep = window->shared_from_this();
  PageLoad load;
  load.kind = load_event == WEBKIT_LOAD_STARTED ? PageLoadKind::Started : PageLoadKind::Finished;
  const char* uri = webkit_web_view_get_uri(view);
  load.url = uri ? uri : "";
  window->events_.page_load(window->label_, load);
}

gboolean WebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                   gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  auto keep = window->shared_from_this();
  const std::string url = uri ? uri : "";
  // The gate's own dropped loads come first; TRUE here also keeps WebKit's error page away.
  if (window->gate_->dropped_load_failed(uri)) {
    return TRUE;  // dropped before its request was sent: the page shown stays, with nothing over it
  }
  // A load stopped by a decision (a refusal, a newer load) did not fail.
  if (!error || error->domain == WEBKIT_POLICY_ERROR ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    return FALSE;
  }
  PageLoad load;
  load.kind = PageLoadKind::Failed;
  load.url = url;
  load.error = error->message ? error->message : "";
  // Cleared before the event so that only a load_html made by this event's listener counts.
  window->html_loaded_ = false;
  window->events_.page_load(window->label_, load);
  // WebKit's own error page unless a handler showed one.
  return std::exchange(window->html_loaded_, false) ? TRUE : FALSE;
}

gboolean WebWindow::on_page_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  auto keep = window->shared_from_this();
  // TRUE tells WebKit that the message was handled here.
  return window->gate_->page_message(message) ? TRUE : FALSE;
}

void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self) {
  // An end the client asked for is no loss to report.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* window = static_cast<WebWindow*>(self);
  auto keep = window->shared_from_this();
  // The page process is gone, so no reply to its pending calls can be delivered.
  window->channel_->forget_calls();
  WindowEvent event;
  event.kind = WindowEventKind::WebProcessEnded;
  // Every reason other than the memory limit is reported as a crash.
  event.ended_because = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
  window->events_.window_event(window->label_, event);
}

void WebWindow::on_title(WebKitWebView* view, GParamSpec*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  auto keep = window->shared_from_this();
  const char* title = webkit_web_view_get_title(view);
  // A page with no title reports an empty string.
  window->events_.document_title_changed(window->label_, title ? title : "");
}

// The gate (navigation_gate.h) decides the top frame's navigations. The page-load handler is called at
// "load-changed" (main frame only) and at a failed main-frame load, and the new-window handler at the
// new-window action and at "create" (window.open), which never make a window.
gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) {
  // Navigation and response decisions go to the gate; only the new-window action is handled here.
  auto* window = static_cast<WebWindow*>(self);
  auto keep = window->shared_from_this();
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return window->gate_->decide_policy(decision, type) ? TRUE : FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // This backend opens no second window: an allowed request is the handler's to carry out (for the
  // client: in the system browser).
  window->events_.new_window(window->label_, uri ? uri : "");
  // The request is always ignored here after the listener has been told; the listener alone
  // decides whether it opens anywhere.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Reached because build lets scripts open windows without a user gesture; the URL is passed on and
// no view is returned.
GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  auto keep = window->shared_from_this();
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  window->events_.new_window(window->label_, uri ? uri : "");
  return nullptr;  // window.open() gets null: no window is made here
}

}  // namespace zvk::shell::gtk
