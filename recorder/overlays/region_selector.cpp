#include "region_selector.h"

#include <algorithm>
#include <memory>

#include "overlay_texts.h"
#include "recorder/native/engine.h"
#include "region_border.h"

namespace {

using platform::MessageKind;
using platform::OverlayPoint;
using platform::OverlayRect;

constexpr uint8_t kVeilAlpha = 115;
constexpr platform::Rgb kBlack{0, 0, 0};
constexpr platform::Rgb kWhite{255, 255, 255};
constexpr OverlayPoint kHintAt{12, 12};
constexpr double kFontPoints = 10.0;
constexpr int32_t kSizeTextInset = 3;
// While another program holds the keyboard, the grab is tried again this often so that
// Escape works as soon as it can.
constexpr int kKeyboardRetryMs = 50;

OverlayRect client_rect(const platform::OverlayWindow& window) {
  return {0, 0, window.rect().width(), window.rect().height()};
}

bool intersects(const OverlayRect& a, const OverlayRect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Where the hint goes: at its usual place, or below the badges of the border of an earlier
// selection where it would cover them (they show under the veil, their text under the hint's).
OverlayPoint hint_place(platform::OverlayWindow& window) {
  const OverlayRect screen = window.rect();
  // The hint's line with room to spare: 20 em by 2 at the font's size in pixels.
  const int32_t em = static_cast<int32_t>(kFontPoints * window.display().dpi() / 72.0 + 0.5);
  OverlayPoint at = kHintAt;
  for (bool moved = true; moved;) {
    moved = false;
    const OverlayRect hint{at.x, at.y, at.x + 20 * em, at.y + 2 * em};
    for (const OverlayRect& badge : shown_badges()) {
      const OverlayRect local{badge.left - screen.left, badge.top - screen.top,
                              badge.right - screen.left, badge.bottom - screen.top};
      if (intersects(hint, local)) {
        at.y = local.bottom + kHintAt.y;
        moved = true;
      }
    }
  }
  return at;
}

}  // namespace

void update_selection(SelectionState& state, OverlayPoint position, int32_t client_width,
                      int32_t client_height) {
  const int32_t x = std::clamp(position.x, 0, client_width);
  const int32_t y = std::clamp(position.y, 0, client_height);
  state.current = {x, y};
  OverlayRect s{std::min(x, state.anchor.x), std::min(y, state.anchor.y),
                std::max(x, state.anchor.x), std::max(y, state.anchor.y)};
  if (s.width() % 2 != 0) s.right -= 1;
  if (s.height() % 2 != 0) s.bottom -= 1;
  state.selection = s;
}

bool selector_wnd_proc(platform::OverlayWindow& window, const platform::OverlayMessage& message) {
  auto* state = static_cast<SelectionState*>(window.user_data());
  if (state == nullptr) return false;
  const OverlayRect client = client_rect(window);
  switch (message.kind) {
    case MessageKind::Paint: {
      platform::OverlayPainter& painter = *message.painter;
      painter.fill(client, kBlack);
      painter.frame(state->selection, kWhite);
      if (state->dragging) {
        const OverlayRect& s = state->selection;
        painter.text({s.left + kSizeTextInset, s.top + kSizeTextInset}, kWhite,
                     size_text(s.width(), s.height()));
      } else {
        painter.text(hint_place(window), kWhite, kSelectorHint);
      }
      return true;
    }
    case MessageKind::KeyDown:
      if (message.key == platform::OverlayKey::Escape) window.destroy();
      return true;
    case MessageKind::ButtonDown:
      window.capture_pointer();
      state->anchor = message.client;
      state->dragging = true;
      update_selection(*state, message.client, client.right, client.bottom);
      window.invalidate();
      return true;
    case MessageKind::MouseMove:
      if (state->dragging) {
        update_selection(*state, message.client, client.right, client.bottom);
        window.invalidate();
      }
      return true;
    case MessageKind::ButtonUp:
      if (!state->dragging) return true;
      update_selection(*state, message.client, client.right, client.bottom);
      window.invalidate();
      state->dragging = false;
      window.display().release_capture();
      if (state->selection.empty()) return true;  // stays open for another try
      state->accepted = true;
      window.destroy();
      return true;
    case MessageKind::CaptureLost:
      state->dragging = false;
      window.invalidate();
      return true;
    case MessageKind::SetCursor:
      break;
  }
  return false;
}

namespace {

// The window and its state die before this returns, whichever way the loop ended, so nothing
// is left pointing into this frame.
int32_t run_selector(int32_t x, int32_t y, int32_t width, int32_t height, SelectedRegion* out,
                     bool& created) {
  if (out == nullptr || width <= 0 || height <= 0) return -1;
  const int64_t right = int64_t{x} + width;
  const int64_t bottom = int64_t{y} + height;
  if (right > INT32_MAX || bottom > INT32_MAX) return -1;

  std::unique_ptr<platform::OverlayDisplay> display = platform::OverlayDisplay::open();
  if (display == nullptr) return -1;
  SelectionState state;
  platform::OverlayWindowSpec spec;
  spec.class_name = "Pelmora.Select";
  spec.title = kSelectorTitle;
  spec.rect = {x, y, static_cast<int32_t>(right), static_cast<int32_t>(bottom)};
  spec.cursor = platform::OverlayCursor::Cross;
  spec.proc = selector_wnd_proc;
  spec.user_data = &state;
  spec.alpha = kVeilAlpha;
  spec.backdrop_snapshot = true;
  spec.font_points = kFontPoints;
  std::unique_ptr<platform::OverlayWindow> window = display->create_window(spec);
  if (window == nullptr) return -1;
  created = true;

  struct Teardown {
    platform::OverlayWindow& window;
    ~Teardown() {
      window.set_user_data(nullptr);
      window.destroy();
    }
  } teardown{*window};

  window->show();
  bool keyboard = window->grab_keyboard();
  while (window->exists()) {
    if (!keyboard) keyboard = window->grab_keyboard();
    if (!display->dispatch_pending()) break;
    if (!window->exists()) break;
    display->wait(keyboard ? -1 : kKeyboardRetryMs);
  }
  if (!state.accepted) return 0;
  const OverlayRect& s = state.selection;
  *out = SelectedRegion{s.left, s.top, s.width(), s.height()};
  return 1;
}

}  // namespace

int32_t run_region_selector(int32_t x, int32_t y, int32_t width, int32_t height,
                            SelectedRegion* out) {
  bool created = false;
  try {
    return run_selector(x, y, width, height, out, created);
  } catch (...) {
    // The window, if any, is gone again by now: a failure inside it counts as a cancel.
    return created ? 0 : -1;
  }
}
