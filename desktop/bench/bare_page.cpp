// The baseline of the client's start-up benchmark: a bare GTK window with a WebKitGTK web view, the
// client's window size and background, loading one address and nothing else (no bridge, no start page,
// no plug-ins). It runs until it is killed.
//
//   bare_page URL

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 960);
  gtk_window_set_title(GTK_WINDOW(window), "bare page");
  GtkWidget* view = webkit_web_view_new();
  GdkRGBA background{5 / 255.0, 19 / 255.0, 18 / 255.0, 1.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
