// A small X11 tool for the end-to-end tests: finds the top-level windows of a process (by _NET_WM_PID)
// and tells whether they are mapped, or asks them to close the way a window manager does (a
// WM_DELETE_WINDOW client message), which is what a click on the close button sends.
//
//   x_window_tool state PID   prints "mapped", "unmapped" or "none" (no window of that process)
//   x_window_tool close PID   sends the close request to every window of the process; exit 1 when none
//   x_window_tool class PID   prints the WM_CLASS of its first mapped window: instance, a tab, class
//   x_window_tool colours PID prints "<pixels> <near> <far>" of the first mapped window's image (its part
//                             on the screen): how many
//                             pixels there are, how many are within 8 of the window colour #051312 on
//                             each channel, and how many differ from it by 96 or more on some channel

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool window_pid(Display* display, Window window, Atom pid_atom, unsigned long& pid) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) != Success) {
    return false;
  }
  bool found = type == XA_CARDINAL && format == 32 && count == 1 && data != nullptr;
  if (found) pid = *reinterpret_cast<unsigned long*>(data);
  if (data != nullptr) XFree(data);
  return found;
}

// Windows carrying the process id, searched two levels deep (GTK puts the property on its top-level
// window, which is a child of the root without a window manager).
void collect(Display* display, Window parent, Atom pid_atom, unsigned long pid, int depth,
             std::vector<Window>& out) {
  Window root = 0, up = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return;
  for (unsigned int i = 0; i < count; ++i) {
    unsigned long found = 0;
    if (window_pid(display, children[i], pid_atom, found) && found == pid) {
      out.push_back(children[i]);
    } else if (depth > 0) {
      collect(display, children[i], pid_atom, pid, depth - 1, out);
    }
  }
  if (children != nullptr) XFree(children);
}

// The window's pixels against the window colour, to tell readable text from text that vanishes in it.
int print_colours(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return 1;
  // The part of the window on the screen, read from the root window (XGetImage fails on a window that
  // reaches past the screen's edge).
  Window root = DefaultRootWindow(display), child = 0;
  int x = 0, y = 0;
  if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) return 1;
  XWindowAttributes screen;
  if (!XGetWindowAttributes(display, root, &screen)) return 1;
  const int left = std::max(x, 0), top = std::max(y, 0);
  const int right = std::min(x + attributes.width, screen.width);
  const int bottom = std::min(y + attributes.height, screen.height);
  if (right <= left || bottom <= top) return 1;
  XImage* image = XGetImage(display, root, left, top, static_cast<unsigned>(right - left),
                            static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
  if (image == nullptr) return 1;
  constexpr int kBackground[3] = {0x05, 0x13, 0x12};
  unsigned long near = 0, far = 0;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      const int channel[3] = {static_cast<int>((pixel & image->red_mask) >> 16),
                              static_cast<int>((pixel & image->green_mask) >> 8),
                              static_cast<int>(pixel & image->blue_mask)};
      int most = 0;
      for (int c = 0; c < 3; ++c)
        most = std::max(most, std::abs(channel[c] - kBackground[c]));
      if (most <= 8) ++near;
      if (most >= 96) ++far;
    }
  }
  std::printf("%lu %lu %lu\n", static_cast<unsigned long>(image->width) * image->height, near, far);
  XDestroyImage(image);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s state|count|title|class|close|colours PID\n", argv[0]);
    return 2;
  }
  const std::string action = argv[1];
  const unsigned long pid = std::strtoul(argv[2], nullptr, 10);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x_window_tool: cannot open the display\n");
    return 2;
  }
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  std::vector<Window> windows;
  collect(display, DefaultRootWindow(display), pid_atom, pid, 1, windows);

  int status = 0;
  if (action == "state") {
    bool any_mapped = false;
    for (Window w : windows) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, w, &attributes) && attributes.map_state == IsViewable)
        any_mapped = true;
    }
    std::puts(windows.empty() ? "none" : any_mapped ? "mapped" : "unmapped");
  } else if (action == "count" || action == "title" || action == "class" || action == "colours") {
    // Only mapped windows count: GTK also keeps unmapped helper windows (the client leader).
    std::vector<Window> mapped;
    for (Window w : windows) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, w, &attributes) && attributes.map_state == IsViewable)
        mapped.push_back(w);
    }
    windows = mapped;
  }
  if (action == "count") {
    std::printf("%zu\n", windows.size());
  } else if (action == "title") {
    // The UTF-8 name GTK sets on its top-level window (the first mapped one).
    std::string title;
    if (!windows.empty()) {
      Atom name_atom = XInternAtom(display, "_NET_WM_NAME", False);
      Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, windows.front(), name_atom, 0, 4096, False, utf8, &type, &format,
                             &count, &after, &data) == Success &&
          data != nullptr) {
        title.assign(reinterpret_cast<const char*>(data), count);
      }
      if (data != nullptr) XFree(data);
    }
    std::puts(title.c_str());
    if (windows.empty()) status = 1;
  } else if (action == "class") {
    XClassHint hint{};
    if (windows.empty() || !XGetClassHint(display, windows.front(), &hint)) {
      status = 1;
    } else {
      std::printf("%s\t%s\n", hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : "");
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
  } else if (action == "close") {
    Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    for (Window w : windows) {
      XEvent event;
      std::memset(&event, 0, sizeof event);
      event.xclient.type = ClientMessage;
      event.xclient.window = w;
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(delete_window);
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, w, False, NoEventMask, &event);
    }
    XFlush(display);
    if (windows.empty()) status = 1;
  } else if (action == "colours") {
    status = windows.empty() ? 1 : print_colours(display, windows.front());
  } else if (action != "state") {
    status = 2;
  }
  XCloseDisplay(display);
  return status;
}
