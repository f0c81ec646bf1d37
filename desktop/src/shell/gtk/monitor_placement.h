#pragma once

// Where a window goes on the monitors: a saved position that leaves the window on no monitor (a monitor
// unplugged since, a hostile state file) moves onto the primary one, and a window's size and position
// are fitted to the work area of the monitor it lands on, so that its title bar and close button can
// be reached (a Wayland compositor shows a window larger than its output as it is).

#include <gdk/gdk.h>

#include <optional>

#include "shell/window.h"

namespace zvk::shell::gtk {

// How much of a window must lie on a monitor for its position to stand.
inline constexpr int kMinVisibleWindowPart = 48;

// Whether the window system tells and takes window positions: X does; a Wayland compositor keeps them to
// itself (a move does nothing, and the position read back is not where the window is).
bool window_positions_known(GdkDisplay* display);

// `position` when the window of that size shows at least kMinVisibleWindowPart pixels each way on some
// monitor; otherwise centred on the primary monitor (the first, when none is).
Position onto_a_monitor(GdkDisplay* display, Position position, int width, int height);

// The work area of the monitor a window lands on: the one its rectangle at `position` overlaps most, else
// the one `on_screen` is shown on, else the primary monitor (the first, when none is). None without a
// monitor.
std::optional<GdkRectangle> landing_work_area(GdkDisplay* display, GdkWindow* on_screen,
                                              std::optional<Position> position, LogicalSize size);

// `want` (the window's content) fitted to `area` with `title_bar` pixels of the window's own title bar
// above it: no wider or taller than the area, and no smaller than `minimum` unless the area is.
LogicalSize fit_to_area(LogicalSize want, LogicalSize minimum, const GdkRectangle& area, int title_bar);

// `position` moved as little as it takes for the window of `size` (content) and its title bar to lie
// inside `area`, where it fits.
Position inside_area(Position position, LogicalSize size, const GdkRectangle& area, int title_bar);

}  // namespace zvk::shell::gtk
