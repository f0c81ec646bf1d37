#pragma once

// Windows with their web view (one web view per window; its label is the window's). The shell's Window
// may be used from any thread: every operation runs on the main thread, inline when called there, else
// posted and awaited within kMainWaitBound. The window operations are best effort: a window that is
// gone gives an error, which most callers ignore.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/download_files.h"
#include "support/result.h"
#include "support/url.h"

namespace zvk::shell {

class Window;
class WindowBackend;

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

enum class Theme { Light, Dark };

struct LogicalSize {
  double width = 0, height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};
struct Position {
  int x = 0, y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// Failed: the top frame's load of `url` failed before its document came (no answer, a refused
// connection); `error` says why. A navigation the handlers refused is no failure.
enum class PageLoadKind { Started, Finished, Failed };
struct PageLoad {
  PageLoadKind kind = PageLoadKind::Started;
  std::string url;  // Started: the URL the view names then (for a page's own navigation, the page it leaves)
  std::string error;
};

enum class NewWindowResponse { Allow, Deny };

// Every attribute of a window and its web view. Handlers run on the main thread.
struct WindowAttributes {
  std::string label;
  std::string url;  // the start URL; an embedded page is local_page_url("index.html")
  std::vector<std::string> initialization_scripts;  // run in every new document before its own scripts
  std::string title;
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalSize> min_inner_size;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  std::optional<Theme> theme;  // none: the system's
  std::optional<Rgba> background_color;
  std::optional<Rgba> webview_background_color;

  std::function<void(Window&, const std::string& title)> on_document_title_changed;
  // Asked before the top frame navigates; false cancels the navigation.
  std::function<bool(Window&, const Url& url)> on_navigation;
  // Asked, before a navigation whose frame the backend cannot tell yet, whether on_navigation would let
  // the top frame go to `url` now; it must not act on the answer (the frame may be a sub-frame, which
  // is not asked). None: every navigation counts as let through until on_navigation is asked.
  std::function<bool(Window&, const Url& url)> on_navigation_query;
  // Asked when the page opens a new window; Deny drops it (the backend never opens one on Allow either
  // unless it supports it).
  std::function<NewWindowResponse(Window&, const Url& url)> on_new_window;
  std::function<void(Window&, const PageLoad&)> on_page_load;
  // Asked when the page starts a download; true lets the backend save it in the user's download folder
  // (see download_files.h). None: no download is saved. on_download_saved hears where one went.
  std::function<bool(Window&, const DownloadRequest&)> on_download;
  std::function<void(Window&, const std::string& path)> on_download_saved;
};

// The builder of one window: WindowBuilder(app, "main", local_page_url("index.html")).title(...).build().
class WindowBuilder {
 public:
  WindowBuilder(App app, std::string label, std::string url);
  WindowBuilder& initialization_script(std::string script);
  WindowBuilder& title(std::string title);
  WindowBuilder& inner_size(double width, double height);
  WindowBuilder& min_inner_size(double width, double height);
  WindowBuilder& resizable(bool on);
  WindowBuilder& decorations(bool on);
  WindowBuilder& visible(bool on);
  WindowBuilder& theme(std::optional<Theme> theme);
  WindowBuilder& background_color(Rgba color);
  WindowBuilder& webview_background_color(Rgba color);
  WindowBuilder& on_document_title_changed(std::function<void(Window&, const std::string&)> handler);
  WindowBuilder& on_navigation(std::function<bool(Window&, const Url&)> handler);
  WindowBuilder& on_navigation_query(std::function<bool(Window&, const Url&)> handler);
  WindowBuilder& on_new_window(std::function<NewWindowResponse(Window&, const Url&)> handler);
  WindowBuilder& on_page_load(std::function<void(Window&, const PageLoad&)> handler);
  WindowBuilder& on_download(std::function<bool(Window&, const DownloadRequest&)> handler);
  WindowBuilder& on_download_saved(std::function<void(Window&, const std::string&)> handler);
  const WindowAttributes& attributes() const { return attributes_; }
  // Creates the window on the main thread; a label already in use is an error.
  Result<std::shared_ptr<Window>> build();

 private:
  App app_;
  WindowAttributes attributes_;
};

// StateChanged: the window was maximized or unmaximized, or entered or left full screen.
// WebProcessEnded: the web view's web process ended by itself (it crashed or ran out of memory); the view
// shows nothing until it loads a page again.
enum class WindowEventKind {
  CloseRequested,
  Moved,
  Resized,
  StateChanged,
  Focused,
  Destroyed,
  WebProcessEnded
};
struct WindowEvent {
  WindowEventKind kind = WindowEventKind::CloseRequested;
  std::string ended_because;  // WebProcessEnded: "crashed" or "ran out of memory"
  Position position;          // Moved
  LogicalSize size;           // Resized
  bool focused = false;       // Focused
  // CloseRequested: a handler sets this to keep the window open.
  bool prevent_close = false;
};
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;

// A cookie of a web view's cookie store.
enum class SameSite { None, Lax, Strict };
struct Cookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path = "/";
  bool secure = false;
  bool http_only = false;
  std::optional<SameSite> same_site;
  std::optional<std::int64_t> expires_unix;  // none: a session cookie
  friend bool operator==(const Cookie&, const Cookie&) = default;
};

// What the window-state plug-in saves and restores. No position where the window system keeps positions
// to itself (Wayland): none is read back there, and none is applied.
struct WindowGeometry {
  std::optional<Position> position;
  LogicalSize size;
  bool maximized = false;
  bool fullscreen = false;
  bool decorations = true;
  bool visible = true;
};

class Window : public std::enable_shared_from_this<Window> {
 public:
  Window(App app, WindowAttributes attributes, std::shared_ptr<WindowBackend> backend);
  ~Window();

  const std::string& label() const { return label_; }
  const std::string& webview_label() const { return label_; }
  App app() const { return app_; }

  Status show();
  Status hide();
  Status unminimize();
  Status set_focus();
  Status maximize();
  Status unmaximize();
  Result<bool> is_maximized();
  Result<bool> is_visible();
  Result<bool> is_minimized();
  Status set_theme(std::optional<Theme> theme);
  Status set_title(std::string title);
  Result<std::string> title();
  Status navigate(std::string url);
  // Shows `html` as the document of `url` in place of a failed load of it (for an error page).
  Status load_html(std::string html, std::string url);
  Result<std::string> url();  // the web view's current document URL
  Status close();             // asks to close: the close-requested handlers may keep it open
  Status destroy();           // closes without asking
  // Evaluates a script in the top document. Fire and forget: from another thread it is posted.
  void evaluate_script(std::string script);

  Result<WindowGeometry> geometry();
  Status set_geometry(const WindowGeometry& geometry, bool size, bool position, bool maximized,
                      bool decorations, bool fullscreen, bool visible);

  // Adds a handler for the window's events (main thread, in the order added).
  void on_window_event(WindowEventHandler handler);

  // Cookies of the web view's store, usable from any thread. The completion runs on the main thread.
  // The waiting forms wait at most `bound` and must not be called on the main thread (the store
  // completes there; waiting on it would stall the loop): there they fail at once.
  void set_cookie_async(Cookie cookie, std::function<void(Status)> done);
  void cookies_for_url_async(std::string url, std::function<void(Result<std::vector<Cookie>>)> done);
  Status set_cookie(Cookie cookie, std::chrono::milliseconds bound = std::chrono::milliseconds(5000));
  Result<std::vector<Cookie>> cookies_for_url(
      std::string url, std::chrono::milliseconds bound = std::chrono::milliseconds(5000));

  // Shell internals (the core calls these on the main thread).
  const WindowAttributes& attributes() const { return attributes_; }
  std::shared_ptr<WindowBackend> backend() const;
  void dispatch_event(WindowEvent& event);
  void mark_destroyed();

 private:
  template <typename F>
  auto on_backend(F&& f);
  // Runs `request(backend, completion)` on the main thread; `done` hears the window is gone instead when
  // it is.
  template <typename T, typename F>
  void with_cookie_store(F request, std::function<void(T)> done);

  App app_;
  std::string label_;
  WindowAttributes attributes_;
  mutable std::mutex mutex_;
  std::shared_ptr<WindowBackend> backend_;  // none once destroyed
  std::vector<WindowEventHandler> handlers_;
};

inline constexpr std::string_view kWindowGoneText = "The window is closed";

}  // namespace zvk::shell
