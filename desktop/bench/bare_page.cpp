// The baseline of the client's start-up benchmark: a bare GTK window with a WebKitGTK web view, the
// client's window size and background, loading one address and nothing else (no bridge, no start page,
// no plug-ins). It runs until it is killed. It writes the client's start-up marks where it has the same
// steps (support/startup_trace.h), so that a traced benchmark run lines the two up.
//
//   bare_page [--start-page] [--sandbox] URL
//
// --start-page first shows a start page from a custom scheme: the client's own index.html (read from the
// source tree), with a module script of its own that asks for the address with a script message and
// replaces itself with it, as the client's start page does with its one desktop command. --sandbox runs the
// web processes in WebKit's sandbox, as the client does. With both, it does the least that the client's start
// must do.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/startup_trace.h"

namespace {

constexpr const char* kScheme = "bare";

constexpr const char* kStartScript =
    R"(const url = await window.webkit.messageHandlers.bootstrap.postMessage(null);
window.location.replace(url);
)";

std::string target_url;
std::string start_page;

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  static constexpr const char* kEvents[] = {"load started", "load redirected", "load committed",
                                            "load finished"};
  const char* uri = webkit_web_view_get_uri(view);
  zvk::startup_mark(kEvents[event], uri ? uri : "");
}

gboolean on_draw(GtkWidget* widget, cairo_t*, gpointer) {
  zvk::startup_mark("window drawn");
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_draw), nullptr);
  return FALSE;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const bool script = path && std::strcmp(path, "/main.js") == 0;
  const char* body = script ? kStartScript : start_page.c_str();
  zvk::startup_mark("local page served", path ? path : "");
  GInputStream* stream =
      g_memory_input_stream_new_from_data(body, static_cast<gssize>(std::strlen(body)), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(body)));
  webkit_uri_scheme_response_set_content_type(response, script ? "text/javascript" : "text/html");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean on_bootstrap(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  zvk::startup_mark("page call desktop_bootstrap");
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), target_url.c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  zvk::startup_mark("main");
  bool with_start_page = false;
  bool sandbox = false;
  int arg = 1;
  for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
    if (std::strcmp(argv[arg], "--start-page") == 0) with_start_page = true;
    if (std::strcmp(argv[arg], "--sandbox") == 0) sandbox = true;
  }
  if (arg + 1 != argc) {
    std::fprintf(stderr, "usage: %s [--start-page] [--sandbox] URL\n", argv[0]);
    return 2;
  }
  target_url = argv[arg];
  zvk::startup_mark("gtk init");
  gtk_init(&argc, &argv);
  zvk::startup_mark("gtk ready");
  WebKitWebContext* context = webkit_web_context_get_default();
  if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (with_start_page) {
    gchar* page = nullptr;
    if (!g_file_get_contents(ZVK_START_PAGE_FILE, &page, nullptr, nullptr)) {
      std::fprintf(stderr, "cannot read %s\n", ZVK_START_PAGE_FILE);
      return 2;
    }
    start_page = page;
    g_free(page);
    webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    g_signal_connect(content, "script-message-with-reply-received::bootstrap", G_CALLBACK(on_bootstrap),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bootstrap", nullptr);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 960);
  gtk_window_set_title(GTK_WINDOW(window), "bare page");
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  GdkRGBA background{5 / 255.0, 19 / 255.0, 18 / 255.0, 1.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (zvk::startup_trace_enabled()) {
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(window, "draw", G_CALLBACK(on_draw), nullptr);
  }
  gtk_widget_show_all(window);
  zvk::startup_mark("view created");
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view),
                           with_start_page ? "bare://localhost/index.html" : target_url.c_str());
  gtk_main();
  return 0;
}
