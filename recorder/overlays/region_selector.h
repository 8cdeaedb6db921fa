// The region selector: a veil over one monitor on which the user drags a rectangle.
#pragma once

#include <cstdint>

#include "platform/overlay_window.h"

// One per selector call, on the caller's stack; the window reaches it through its user data.
struct SelectionState {
  platform::OverlayPoint anchor;   // where the left button went down, monitor-relative
  platform::OverlayPoint current;  // the last cursor position after clamping
  platform::OverlayRect selection;
  bool dragging = false;
  bool accepted = false;
};

// Clamps the cursor to the client area (its right and bottom edges included) and makes the
// selection span anchor and cursor with an even width and height, trimmed at the right and
// bottom.
void update_selection(SelectionState& state, platform::OverlayPoint position, int32_t client_width,
                      int32_t client_height);

bool selector_wnd_proc(platform::OverlayWindow& window, const platform::OverlayMessage& message);
