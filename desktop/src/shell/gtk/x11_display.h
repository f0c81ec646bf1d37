#pragma once

// Whether GDK runs on X. In a file of its own: the X headers that tell it define names (Status, None,
// Window) that clash with the shell's.

#include <gdk/gdk.h>

namespace zvk::shell::gtk {

bool is_x11_display(GdkDisplay* display);

}  // namespace zvk::shell::gtk
