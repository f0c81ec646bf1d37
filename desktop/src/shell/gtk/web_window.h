#pragma once

// One shell window: a GtkWindow holding one WebKitWebView, with the page channel, the initialization
// scripts and the web view's handlers mapped to the shell's events.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "shell/backend.h"
#include "shell/gtk/download_handler.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/invoke_channel.h"
#include "shell/gtk/navigation_gate.h"
#include "shell/gtk/widget_ptr.h"

namespace zvk::shell::gtk {

class WebWindow : public WindowBackend, public std::enable_shared_from_this<WebWindow> {
 public:
  // `context` is the backend's shared web context. `prepared`, when given, is a view of that context
  // with a user content manager of its own, made by prepare_view, which has started loading the
  // window's URL and which the window takes.
  static Result<std::shared_ptr<WebWindow>> create(ShellEvents& events, WebKitWebContext* context,
                                                   std::shared_ptr<PageChannelServer> channels,
                                                   const WindowAttributes& attributes,
                                                   const std::vector<std::string>& init_scripts,
                                                   GObjectPtr<WebKitWebView> prepared = nullptr);
  // A view of `context` for a window made later, so that WebKit can start the view's web process now.
  static GObjectPtr<WebKitWebView> prepare_view(WebKitWebContext* context);
  ~WebWindow() override;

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

  // For the backend's own tests.
  WebKitWebView* web_view() const { return view_; }
  InvokeChannel& channel() { return *channel_; }

 private:
  WebWindow(ShellEvents& events, std::string label);
  void build(WebKitWebContext* context, std::shared_ptr<PageChannelServer> channels,
             const WindowAttributes& attributes, const std::vector<std::string>& init_scripts,
             GObjectPtr<WebKitWebView> prepared);
  // Checks, as each public member starts, that it runs on the main thread (debug builds) and that the
  // window is still there.
  Status alive(std::source_location caller = std::source_location::current()) const;
  void page_call(ChannelCall call);
  // The height of the title bar that GTK draws itself (client-side decorations, as on Wayland); 0 where
  // the window system draws the frame, outside the window's size.
  int title_bar_height();
  // The minimum size, lowered to what `area` holds on a smaller monitor.
  void fit_min_size(std::optional<GdkRectangle> area, int title_bar);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error,
                                 gpointer self);
  static gboolean on_page_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  static void on_title(WebKitWebView*, GParamSpec*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);

  ShellEvents& events_;
  std::string label_;
  WidgetPtr<GtkWidget> window_;
  WebKitWebView* view_ = nullptr;
  GObjectPtr<GtkCssProvider> background_;
  std::unique_ptr<InvokeChannel> channel_;
  std::unique_ptr<DownloadHandler> downloads_;
  std::unique_ptr<NavigationGate> gate_;
  bool leaving_committed_ = true;  // the top frame committed since it accepted its next document
  bool html_loaded_ = false;       // load_html ran while a failed load was reported
  std::optional<LogicalSize> min_size_;
  Position last_position_;
  LogicalSize last_size_;
  bool destroyed_ = false;
  bool maximized_ = false;
  bool fullscreen_ = false;
  bool minimized_ = false;
  std::vector<SignalConnection> connections_;
};

}  // namespace zvk::shell::gtk
