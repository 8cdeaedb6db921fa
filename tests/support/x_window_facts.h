// What the X server says of a program's top-level window and of the frame its window manager
// puts around it, asked the way the desktop tests and the panel benches judge where the panel
// stands. Header only: the test support library stays free of X.
#pragma once

#include <X11/Xlib.h>

#include <vector>

namespace x_window_facts {

// A property's items as Xlib hands 32-bit items over (longs); none when it is unset.
inline std::vector<long> property_longs(Display* x, Window window, const char* name) {
  std::vector<long> values;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, window, XInternAtom(x, name, False), 0, 16, False, AnyPropertyType,
                         &type, &format, &count, &after, &data) == Success &&
      data) {
    const auto* items = reinterpret_cast<long*>(data);
    values.assign(items, items + count);
    XFree(data);
  }
  return values;
}

// The window right below the root that holds `window`: the frame, where a window manager put
// one around it. 0 when the tree cannot be read.
inline Window top_level(Display* x, Window window) {
  for (;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, window, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == root || parent == 0) return window;
    window = parent;
  }
}

struct Box {
  bool viewable = false;
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Box&) const = default;
};

// The window's own place on the screen widened by the frame extents its window manager set.
// Asked about the window alone: the window manager makes a new frame each time the window is
// mapped, so a frame found in one request can be gone in the next. Empty on an error.
inline Box outer_box(Display* x, Window window) {
  Box box;
  XWindowAttributes a{};
  Window child = 0;
  if (!XGetWindowAttributes(x, window, &a) ||
      !XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &box.x, &box.y, &child)) {
    return Box{};
  }
  box.viewable = a.map_state == IsViewable;
  box.width = a.width;
  box.height = a.height;
  const std::vector<long> extents = property_longs(x, window, "_NET_FRAME_EXTENTS");
  if (extents.size() == 4) {
    box.x -= static_cast<int>(extents[0]);
    box.y -= static_cast<int>(extents[2]);
    box.width += static_cast<int>(extents[0] + extents[1]);
    box.height += static_cast<int>(extents[2] + extents[3]);
  }
  return box;
}

}  // namespace x_window_facts
