// The baseline of the client's start-up benchmark: a bare GTK window with a WebKitGTK web view, the
// client's window size and background, loading one address and nothing else (no bridge, no start page,
// no plug-ins). It runs until it is killed. It writes the client's start-up marks where it has the same
// steps (support/startup_trace.h), so that a traced benchmark run lines the two up.
//
//   bare_page URL

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "support/startup_trace.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  zvk::startup_mark("main");
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  zvk::startup_mark("gtk init");
  gtk_init(&argc, &argv);
  zvk::startup_mark("gtk ready");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 960);
  gtk_window_set_title(GTK_WINDOW(window), "bare page");
  GtkWidget* view = webkit_web_view_new();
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
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
