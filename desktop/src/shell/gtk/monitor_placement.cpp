/*
 * Keeps saved window positions usable on the current monitors. A position stands only if enough of
 * the window overlaps some monitor's geometry; otherwise the window is centred on the primary
 * monitor. Separately, the monitor a window lands on is the one it overlaps most, and its work
 * area is what the size is fitted to and the position is clamped into. Both of those steps count
 * the title bar above the content.
 */
#include "shell/gtk/monitor_placement.h"

#include <algorithm>

#include "shell/gtk/x11_display.h"

namespace zvk::shell::gtk {

namespace {

// Falls back to the first monitor when none is marked primary; null only when the display has no
// monitors.
GdkMonitor* primary_monitor(GdkDisplay* display) {
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (!primary && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
  return primary;
}

// The part of a window's rectangle on a monitor (empty when none is).
GdkRectangle on_monitor(GdkMonitor* monitor, Position position, int width, int height) {
  GdkRectangle area{}, shared{};
  gdk_monitor_get_geometry(monitor, &area);
  // Sizes are floored at 1 so that an empty window still intersects the monitor it sits on.
  const GdkRectangle window{position.x, position.y, std::max(width, 1), std::max(height, 1)};
  if (!gdk_rectangle_intersect(&area, &window, &shared)) return GdkRectangle{};
  return shared;
}

}  // namespace

bool window_positions_known(GdkDisplay* display) {
  return is_x11_display(display);
}

Position onto_a_monitor(GdkDisplay* display, Position position, int width, int height) {
  if (!display) return position;
  width = std::max(width, 1);
  height = std::max(height, 1);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    const GdkRectangle shared = on_monitor(gdk_display_get_monitor(display, i), position, width, height);
    // The need is capped by the window's own size: a window 30 pixels wide only has to lie wholly
    // across on that axis.
    if (shared.width >= std::min(kMinVisibleWindowPart, width) &&
        shared.height >= std::min(kMinVisibleWindowPart, height)) {
      return position;
    }
  }
  GdkMonitor* primary = primary_monitor(display);
  if (!primary) return position;
  GdkRectangle area{};
  gdk_monitor_get_geometry(primary, &area);
  // With area 0,0 1920x1080 and a window of 800x600, this gives (560, 240); a window wider than
  // the area starts at the area's edge.
  return Position{area.x + std::max(0, (area.width - width) / 2),
                  area.y + std::max(0, (area.height - height) / 2)};
}

std::optional<GdkRectangle> landing_work_area(GdkDisplay* display, GdkWindow* on_screen,
                                              std::optional<Position> position, LogicalSize size) {
  if (!display) return std::nullopt;
  GdkMonitor* landing = nullptr;
  if (position) {
    long most = 0;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      const GdkRectangle shared =
          on_monitor(monitor, *position, static_cast<int>(size.width), static_cast<int>(size.height));
      // The product is taken in long so it cannot overflow int. The strict comparison keeps the
      // earlier monitor on a tie, and leaves none when nothing overlaps.
      if (static_cast<long>(shared.width) * shared.height > most) {
        most = static_cast<long>(shared.width) * shared.height;
        landing = monitor;
      }
    }
  }
  if (!landing && on_screen) landing = gdk_display_get_monitor_at_window(display, on_screen);
  if (!landing) landing = primary_monitor(display);
  if (!landing) return std::nullopt;
  GdkRectangle work{};
  gdk_monitor_get_workarea(landing, &work);
  return work;
}

LogicalSize fit_to_area(LogicalSize want, LogicalSize minimum, const GdkRectangle& area, int title_bar) {
  const double room_width = std::max(area.width, 1);
  const double room_height = std::max(area.height - title_bar, 1);
  auto fit = [](double wanted, double least, double room) {
    // The lower bound is capped at the room so clamp's bounds stay ordered: with want 500, minimum
    // 900 and room 700, the result is 700.
    return std::clamp(wanted, std::min(least, room), room);
  };
  return LogicalSize{fit(want.width, minimum.width, room_width),
                     fit(want.height, minimum.height, room_height)};
}

Position inside_area(Position position, LogicalSize size, const GdkRectangle& area, int title_bar) {
  auto inside = [](long at, long extent, long start, long room) {
    // The upper bound never falls below the start, so a window larger than the area is pinned
    // there. With an area at 0 of width 1000, a window 400 wide at 800 moves to 600.
    return static_cast<int>(std::clamp(at, start, std::max(start, start + room - extent)));
  };
  return Position{inside(position.x, static_cast<long>(size.width), area.x, area.width),
                  inside(position.y, static_cast<long>(size.height) + title_bar, area.y, area.height)};
}

}  // namespace zvk::shell::gtk
