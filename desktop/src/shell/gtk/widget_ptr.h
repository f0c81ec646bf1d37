#pragma once

// A widget of ours (a toplevel window, a menu): a reference held from its creation until its owner goes,
// which then destroys it, unless GTK has destroyed it already (a window closed by the user), and lets the
// reference go. Destroying a widget twice would raise its "destroy" signal twice.

#include <gtk/gtk.h>

#include <memory>

namespace zvk::shell::gtk {

inline constexpr char kDestroyedMark[] = "zvk-destroyed";

struct WidgetDestroy {
  void operator()(gpointer widget) const {
    if (!widget) return;
    if (!g_object_get_data(G_OBJECT(widget), kDestroyedMark)) gtk_widget_destroy(GTK_WIDGET(widget));
    g_object_unref(widget);
  }
};
template <typename T>
using WidgetPtr = std::unique_ptr<T, WidgetDestroy>;

// Takes a new widget (floating or not): its reference becomes the owner's.
template <typename T>
WidgetPtr<T> own_widget(T* widget) {
  g_object_ref_sink(widget);
  // The handler has no data of ours: nothing needs it disconnected before the widget goes.
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget* destroyed, gpointer) {
                     g_object_set_data(G_OBJECT(destroyed), kDestroyedMark, GINT_TO_POINTER(1));
                   }),
                   nullptr);
  return WidgetPtr<T>(widget);
}

}  // namespace zvk::shell::gtk
