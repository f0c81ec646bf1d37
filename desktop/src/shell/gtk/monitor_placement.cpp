#include "shell/gtk/monitor_placement.h"

#include <algorithm>

namespace zvk::shell::gtk {

Position onto_a_monitor(GdkDisplay* display, Position position, int width, int height) {
  if (!display) return position;
  width = std::max(width, 1);
  height = std::max(height, 1);
  const int monitors = gdk_display_get_n_monitors(display);
  for (int i = 0; i < monitors; ++i) {
    GdkRectangle area{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    const long left = std::max<long>(position.x, area.x);
    const long right =
        std::min<long>(static_cast<long>(position.x) + width, static_cast<long>(area.x) + area.width);
    const long top = std::max<long>(position.y, area.y);
    const long bottom =
        std::min<long>(static_cast<long>(position.y) + height, static_cast<long>(area.y) + area.height);
    const long need_x = std::min(kMinVisibleWindowPart, width);
    const long need_y = std::min(kMinVisibleWindowPart, height);
    if (right - left >= need_x && bottom - top >= need_y) return position;
  }
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (!primary && monitors > 0) primary = gdk_display_get_monitor(display, 0);
  if (!primary) return position;
  GdkRectangle area{};
  gdk_monitor_get_geometry(primary, &area);
  return Position{area.x + std::max(0, (area.width - width) / 2),
                  area.y + std::max(0, (area.height - height) / 2)};
}

}  // namespace zvk::shell::gtk
