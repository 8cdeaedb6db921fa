// System-wide shortcuts by XGrabKey on the root window, for every combination of the lock
// modifiers; presses arrive through GDK's event filter on the main thread. Main thread only.
#pragma once

#include <map>

#include "platform/shell.h"

namespace platform {

class GlobalHotkeys {
 public:
  GlobalHotkeys();
  ~GlobalHotkeys();

  bool is_registered(const Hotkey& hotkey) const;
  // Fails when the key does not exist on this keyboard or another client holds it.
  Status add(const Hotkey& hotkey, HotkeyHandler handler);
  Status remove(const Hotkey& hotkey);

  // For GDK's filter: true when the X event was one of ours.
  bool handle(void* xevent);

 private:
  struct Grab {
    Hotkey hotkey;
    unsigned keycode;
    unsigned modifiers;
    HotkeyHandler handler;
    bool held = false;  // auto-repeat sends presses without releases; only the first counts
  };
  std::map<uint32_t, Grab> grabs_;
};

}  // namespace platform
