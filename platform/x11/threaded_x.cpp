/*
 * Turns on Xlib's own locking and reports whether that succeeded.
 */
#include "platform/threaded_x.h"

#include <X11/Xlib.h>

namespace platform {

bool init_threaded_x() { return XInitThreads() != 0; }

}  // namespace platform
