#pragma once

// Where a window restored at a saved position can be seen: a position that leaves the window on no
// monitor (a monitor unplugged since, a hostile state file) moves onto the primary one.

#include <gdk/gdk.h>

#include "shell/window.h"

namespace zvk::shell::gtk {

// How much of a window must lie on a monitor for its position to stand.
inline constexpr int kMinVisibleWindowPart = 48;

// `position` when the window of that size shows at least kMinVisibleWindowPart pixels each way on some
// monitor; otherwise centred on the primary monitor (the first, when none is primary).
Position onto_a_monitor(GdkDisplay* display, Position position, int width, int height);

}  // namespace zvk::shell::gtk
