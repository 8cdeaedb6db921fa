// Xlib must be told before any other call that several threads use it (the shell's main loop,
// the overlays and the screen capture each hold connections of their own).
#pragma once

namespace platform {

// False when Xlib cannot be made thread-safe.
bool init_threaded_x();

}  // namespace platform
