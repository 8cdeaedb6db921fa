/*
 * Grabs keys on the X server and turns their events into handler calls. Adding a shortcut resolves
 * its key name to a keycode and a modifier mask, stored under the shortcut's id; incoming events
 * are then matched by keycode and mask. A held flag in each entry pairs the first press with its
 * release. Without an X11 display no filter is installed and adding fails, so the table stays
 * empty.
 */
#include "platform/gtk/global_hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status  // Xlib's macro would rename our result type

#include "platform/hotkey_codes.h"

namespace platform {
namespace {

// Caps Lock and Num Lock must not change what a shortcut is, so each grab is made four times.
constexpr unsigned kLockCombinations[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// An event's state also carries lock and mouse button bits. Masking them out lets Ctrl with Num
// Lock on, ControlMask | Mod2Mask, compare equal to a stored ControlMask.
constexpr unsigned kModifierMask = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

unsigned x_modifiers(uint32_t modifiers) {
  unsigned mask = 0;
  if (modifiers & Hotkey::kCtrl) mask |= ControlMask;
  if (modifiers & Hotkey::kShift) mask |= ShiftMask;
  if (modifiers & Hotkey::kAlt) mask |= Mod1Mask;
  if (modifiers & Hotkey::kSuper) mask |= Mod4Mask;
  return mask;
}

GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  return static_cast<GlobalHotkeys*>(data)->handle(xevent) ? GDK_FILTER_REMOVE
                                                           : GDK_FILTER_CONTINUE;
}

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

void ungrab(Display* display, unsigned keycode, unsigned modifiers) {
  GdkDisplay* gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk);
  for (unsigned lock : kLockCombinations) {
    XUngrabKey(display, keycode, modifiers | lock, DefaultRootWindow(display));
  }
  gdk_x11_display_error_trap_pop_ignored(gdk);
}

}  // namespace

GlobalHotkeys::GlobalHotkeys() {
  if (Display* display = x_display()) {
    // Without this the server sends a release before each repeated press, which would clear the
    // held flag and call the handler again for every repeat.
    XkbSetDetectableAutoRepeat(display, True, nullptr);
    // A null window makes the filter see events for all windows. GDK keeps the bare pointer to
    // this object, so the destructor must remove the filter with the same arguments.
    gdk_window_add_filter(nullptr, filter, this);
  }
}

GlobalHotkeys::~GlobalHotkeys() {
  Display* display = x_display();
  if (!display) return;
  gdk_window_remove_filter(nullptr, filter, this);
  for (const auto& [id, grab] : grabs_) ungrab(display, grab.keycode, grab.modifiers);
}

bool GlobalHotkeys::is_registered(const Hotkey& hotkey) const { return grabs_.contains(hotkey.id); }

Status GlobalHotkeys::add(const Hotkey& hotkey, HotkeyHandler handler) {
  Display* display = x_display();
  if (!display) return fail("global shortcuts need an X11 display");
  if (grabs_.contains(hotkey.id)) return fail("the shortcut is already registered");
  const auto keysym = hotkey_keysym(hotkey.code);
  const unsigned keycode = keysym ? XKeysymToKeycode(display, *keysym) : 0;
  if (keycode == 0) return fail("the key " + hotkey.code + " is not on this keyboard");
  const unsigned modifiers = x_modifiers(hotkey.modifiers);

  GdkDisplay* gdk = gdk_display_get_default();
  // Outside a trap, an X error from a refused grab would end the program through GDK's default
  // handler.
  gdk_x11_display_error_trap_push(gdk);
  for (unsigned lock : kLockCombinations) {
    XGrabKey(display, keycode, modifiers | lock, DefaultRootWindow(display), False, GrabModeAsync,
             GrabModeAsync);
  }
  // XGrabKey gets no reply and its errors arrive later; the round trip brings them in while the
  // trap is still open.
  XSync(display, False);
  if (gdk_x11_display_error_trap_pop(gdk) != 0) {
    // Some of the four grabs may have succeeded. They are given back, so a failed add leaves no
    // key half taken.
    ungrab(display, keycode, modifiers);
    return fail("the shortcut is already in use by another program");
  }
  grabs_[hotkey.id] = Grab{hotkey, keycode, modifiers, std::move(handler)};
  return {};
}

Status GlobalHotkeys::remove(const Hotkey& hotkey) {
  auto found = grabs_.find(hotkey.id);
  if (found == grabs_.end()) return fail("the shortcut is not registered");
  if (Display* display = x_display())
    ungrab(display, found->second.keycode, found->second.modifiers);
  grabs_.erase(found);
  return {};
}

// For Ctrl+K, the first press sets the held flag and reports pressed; repeats are swallowed
// without a call. If Ctrl is let go first, the release of K still matches by keycode and the flag,
// and reports released.
bool GlobalHotkeys::handle(void* xevent) {
  auto* event = static_cast<XEvent*>(xevent);
  if (event->type != KeyPress && event->type != KeyRelease) return false;
  const XKeyEvent& key = event->xkey;
  const bool press = event->type == KeyPress;
  for (auto& [id, grab] : grabs_) {
    if (grab.keycode != key.keycode) continue;
    // A release counts whatever modifiers are still down: they may be let go first.
    if (press && (key.state & kModifierMask) != grab.modifiers) continue;
    // With two shortcuts on one key, such as Ctrl+K and Shift+K, this steers the release to the
    // one that was pressed.
    if (!press && !grab.held) continue;
    if (press && grab.held) return true;  // auto-repeat
    // Must be set before the handler runs: the handler may remove this entry, leaving `grab`
    // dangling. Returning right after the call also keeps the loop from going on through a changed
    // map.
    grab.held = press;
    // Copies: the handler may change the registrations.
    const Hotkey hotkey = grab.hotkey;
    const HotkeyHandler handler = grab.handler;
    handler(hotkey, press ? KeyState::pressed : KeyState::released);
    return true;
  }
  return false;
}

}  // namespace platform
