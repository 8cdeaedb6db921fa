/*
 * Draws the frame round a recording region and, while it is editable, lets the user move, resize
 * or dismiss it. show_region_border removes the old windows, then builds new ones on the monitor
 * under the region's corner; the window procedures work on the same BorderOverlay. A drag starts
 * on ButtonDown, previews each MouseMove through apply_border_rect, and on ButtonUp goes back to
 * its start and reports the new rectangle to the engine. The geometry functions hold no state.
 * Only the badge rectangles cross threads, under their own lock.
 */
#include "region_border.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "overlay_texts.h"
#include "recorder/native/engine.h"

namespace {

using platform::MessageKind;
using platform::OverlayCursor;
using platform::OverlayPoint;
using platform::OverlayRect;
using platform::OverlayWindow;

constexpr uint8_t kBorderAlpha = 210;
constexpr uint8_t kBadgeAlpha = 245;
constexpr platform::Rgb kEditableFrame{112, 226, 185};
constexpr platform::Rgb kLockedFrame{255, 255, 255};
constexpr platform::Rgb kSizeBadge{24, 61, 50};
constexpr platform::Rgb kCloseBadge{130, 48, 46};
constexpr platform::Rgb kBadgeText{255, 255, 255};

// The border's connection lives for the rest of the process once the border was first shown;
// its windows are served by the main loop of the thread that showed it.
platform::OverlayDisplay* border_display() {
  static std::unique_ptr<platform::OverlayDisplay>& display =
      *new std::unique_ptr<platform::OverlayDisplay>();
  // A failed open leaves this null, so the next border tries again; a connection that did open is
  // hooked to the main loop just once.
  if (display == nullptr) {
    display = platform::OverlayDisplay::open();
    if (display != nullptr) display->serve_on_main_loop();
  }
  return display.get();
}

OverlayRect client_rect(const OverlayWindow& window) {
  return {0, 0, window.rect().width(), window.rect().height()};
}

// The pointer only carries the number and must not be dereferenced; id 0 travels as a null pointer
// and reads back as 0.
void* id_as_user_data(uint32_t id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }
uint32_t id_from_user_data(void* data) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
}

struct ShownBadges {
  std::mutex lock;
  std::vector<OverlayRect> rects;  // guarded by lock
};

ShownBadges& badges_on_screen() {
  static ShownBadges& shown = *new ShownBadges();
  return shown;
}

// Called on every change of the badges: their places while both are shown, else none.
void publish_badges(const BorderOverlay& o, bool shown) {
  std::vector<OverlayRect> rects;
  if (shown && o.size_badge != nullptr && o.close_badge != nullptr) {
    rects = {o.size_badge->rect(), o.close_badge->rect()};
  }
  ShownBadges& published = badges_on_screen();
  std::lock_guard lock(published.lock);
  published.rects = std::move(rects);
}

void remove_windows(BorderOverlay& o) {
  o.size_badge.reset();
  o.close_badge.reset();
  o.border.reset();
  publish_badges(o, false);
}

}  // namespace

BorderOverlay& border_overlay() {
  // Never destroyed: the windows must not outlive their connection at exit.
  static BorderOverlay& overlay = *new BorderOverlay();
  return overlay;
}

// Answers a copy, so the caller can walk the list while the main thread publishes a new one.
std::vector<OverlayRect> shown_badges() {
  ShownBadges& published = badges_on_screen();
  std::lock_guard lock(published.lock);
  return published.rects;
}

// Also answers -1 for a zero denominator or a result beyond int32_t. A thickness of 3 at 144 dpi
// is 432 / 96 = 4.5; adding half the divisor, (432 + 48) / 96, gives 5.
int32_t mul_div(int32_t number, int32_t numerator, int32_t denominator) {
  if (denominator == 0) return -1;
  const int64_t product = int64_t{number} * numerator;
  const bool negative = (product < 0) != (denominator < 0);
  const uint64_t magnitude = static_cast<uint64_t>(std::llabs(product));
  const uint64_t divisor = static_cast<uint64_t>(std::llabs(int64_t{denominator}));
  const uint64_t rounded = (magnitude + divisor / 2) / divisor;
  if (rounded > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return -1;
  return negative ? -static_cast<int32_t>(rounded) : static_cast<int32_t>(rounded);
}

BorderSizes border_sizes(int dpi, bool editable) {
  return {editable ? mul_div(3, dpi, 96) : 2, mul_div(24, dpi, 96), mul_div(128, dpi, 96)};
}

// With thickness 3 an edge catches the cursor up to 6 pixels to either side: low + 6 gives -1, low
// + 7 gives 0 if high is far off.
int32_t edge_hit(int32_t v, int32_t low, int32_t high, int32_t thickness) {
  const int64_t dl = std::llabs(int64_t{v} - low);
  const int64_t dh = std::llabs(int64_t{v} - high);
  if (std::min(dl, dh) > 2 * int64_t{thickness}) return 0;
  return dl <= dh ? -1 : 1;
}

namespace {

// A dragged size: no more than the `room` between the fixed edge and the monitor's edge, else
// at least 2, and even.
int64_t dragged_size(int64_t size, int64_t room) {
  if (size > room) {
    size = room;
  } else if (size < 2) {
    size = 2;
  }
  // Clearing the lowest bit rounds down, so a size cut to its room stays within it: room 101 gives
  // 100.
  return size & ~int64_t{1};
}

}  // namespace

void resize_axis(int32_t edge, int32_t delta, int32_t bound_low, int32_t bound_high, int32_t& low,
                 int32_t& high) {
  // The size is worked out first, then the moving edge is set from the fixed one. With low 100,
  // high 300 and delta -31 the size is 231, made 230, so low becomes 70. An edge of 0 changes
  // nothing.
  if (edge < 0) {
    low = static_cast<int32_t>(
        high - dragged_size(int64_t{high} - low - delta, int64_t{high} - bound_low));
  } else if (edge > 0) {
    high = static_cast<int32_t>(
        low + dragged_size(int64_t{high} - low + delta, int64_t{bound_high} - low));
  }
}

BadgeLayout badge_layout(const OverlayRect& region, const OverlayRect& monitor, int32_t t,
                         int32_t h, int32_t w) {
  // On the frame's outer top edge, or inside the region when that would leave the monitor.
  int32_t y = region.top - t - h;
  // With t 3, h 24 and a monitor top of 0, a region at top 200 puts the badges at 173; at top 10
  // that would be -17, so they go to 13.
  if (y < monitor.top) y = std::min(region.top + t, monitor.bottom - h);

  int32_t xs = std::max(region.left, monitor.left);
  xs = std::min(xs, std::max(monitor.left, monitor.right - w));
  int32_t xc = std::max(region.right - h, monitor.left);
  xc = std::min(xc, std::max(monitor.left, monitor.right - h));
  int32_t yc = y;
  // On a narrow region the badges would overlap. For a region from 100 to 200 with w 128 and h 24,
  // the size badge ends at 228 and the close badge starts at 176, so the close badge moves one row
  // up, or down when there is no room above.
  if (xc < xs + w && xc + h > xs) {
    yc = y - h;
    if (yc < monitor.top) yc = std::min(y + h, monitor.bottom - h);
  }
  return {{xs, y, xs + w, y + h}, {xc, yc, xc + h, yc + h}};
}

std::vector<OverlayRect> frame_shape(int32_t width, int32_t height, int32_t t, bool editable) {
  // An editable frame reaches t pixels into the region as well as t outside it; a locked one stays
  // wholly outside and covers none of the region.
  const int32_t f = editable ? t : 0;
  const OverlayRect outer{0, 0, width + 2 * t, height + 2 * t};
  // For an editable 200 x 100 region and t 3 the window is 206 x 106 and the hole runs from 6,6 to
  // 200,100. The max stops the hole turning inside out: at width 4 both its sides land on 6, and
  // the frame becomes one solid block.
  const OverlayRect inner{t + f, t + f, t + std::max(f, width - f), t + std::max(f, height - f)};
  if (inner.empty()) return {outer};
  std::vector<OverlayRect> bands = {
      {0, 0, outer.right, inner.top},
      {0, inner.bottom, outer.right, outer.bottom},
      {0, inner.top, inner.left, inner.bottom},
      {inner.right, inner.top, outer.right, inner.bottom},
  };
  std::erase_if(bands, [](const OverlayRect& r) { return r.empty(); });
  return bands;
}

OverlayRect moved_rect(const OverlayRect& start, const OverlayRect& monitor, int32_t dx,
                       int32_t dy) {
  // The offset is clamped, not the edges, so the size stays the same: with right at 1900 on a
  // monitor ending at 1920, dx 50 becomes 20.
  if (dx > monitor.right - start.right) {
    dx = monitor.right - start.right;
  } else if (dx < monitor.left - start.left) {
    dx = monitor.left - start.left;
  }
  if (dy > monitor.bottom - start.bottom) {
    dy = monitor.bottom - start.bottom;
  } else if (dy < monitor.top - start.top) {
    dy = monitor.top - start.top;
  }
  return {start.left + dx, start.top + dy, start.right + dx, start.bottom + dy};
}

OverlayRect resized_rect(const OverlayRect& start, const OverlayRect& monitor, int32_t x_edge,
                         int32_t y_edge, int32_t dx, int32_t dy) {
  OverlayRect r = start;
  resize_axis(x_edge, dx, monitor.left, monitor.right, r.left, r.right);
  resize_axis(y_edge, dy, monitor.top, monitor.bottom, r.top, r.bottom);
  return r;
}

void layout_badges() {
  BorderOverlay& o = border_overlay();
  // apply_border_rect gets here before build_border has made the badges, and a locked border has
  // none.
  if (o.size_badge == nullptr || o.close_badge == nullptr) return;
  const BorderSizes sizes = border_sizes(o.dpi, o.editable);
  const BadgeLayout layout =
      badge_layout(o.region, o.monitor, o.thickness, sizes.badge_height, sizes.size_badge_width);
  o.size_badge->set_title(size_text(o.region.width(), o.region.height()));
  o.size_badge->move_resize(layout.size_badge);
  o.close_badge->move_resize(layout.close_badge);
  o.size_badge->invalidate();
  publish_badges(o, o.size_badge->visible());
}

void apply_border_rect(const OverlayRect& rect) {
  BorderOverlay& o = border_overlay();
  o.region = rect;
  if (o.border != nullptr) {
    const int32_t t = o.thickness;
    o.border->move_resize({rect.left - t, rect.top - t, rect.right + t, rect.bottom + t});
    // The shape is in the window's own pixels and depends on its size, so it must be set anew with
    // each resize.
    o.border->set_shape(frame_shape(rect.width(), rect.height(), t, o.editable));
  }
  layout_badges();
}

bool border_wnd_proc(OverlayWindow& window, const platform::OverlayMessage& message) {
  BorderOverlay& o = border_overlay();
  const bool on_size_badge = &window == o.size_badge.get();
  const OverlayRect& r = o.region;
  switch (message.kind) {
    case MessageKind::Paint:
      message.painter->fill(client_rect(window), o.editable ? kEditableFrame : kLockedFrame);
      return true;
    case MessageKind::SetCursor: {
      if (!o.editable) return false;
      if (on_size_badge) {
        *message.cursor = OverlayCursor::SizeAll;
        return true;
      }
      const int32_t ex = edge_hit(message.screen.x, r.left, r.right, o.thickness);
      const int32_t ey = edge_hit(message.screen.y, r.top, r.bottom, o.thickness);
      if (ex != 0 && ey != 0) {
        *message.cursor = ex == ey ? OverlayCursor::SizeNWSE : OverlayCursor::SizeNESW;
      } else {
        *message.cursor = ex != 0 ? OverlayCursor::SizeWE : OverlayCursor::SizeNS;
      }
      return true;
    }
    case MessageKind::ButtonDown: {
      if (!o.editable) return false;
      const int32_t ex = edge_hit(message.screen.x, r.left, r.right, o.thickness);
      const int32_t ey = edge_hit(message.screen.y, r.top, r.bottom, o.thickness);
      // A press near no edge is swallowed without a drag. On the size badge any point will do,
      // since moved_rect ignores the edges.
      if (!on_size_badge && ex == 0 && ey == 0) return true;
      // Each step is worked out from this rectangle and the cursor's whole way since the press, so
      // clamping and rounding to even do not add up over many moves.
      o.drag_start = o.region;
      o.x_edge = ex;
      o.y_edge = ey;
      // Screen coordinates, because the window moves during the drag and client ones would shift
      // with it.
      o.drag_cursor = message.screen;
      window.capture_pointer();
      o.dragging = window.has_capture();
      return true;
    }
    case MessageKind::MouseMove:
    case MessageKind::ButtonUp: {
      if (!o.dragging || !window.has_capture()) return false;
      const int32_t dx = message.screen.x - o.drag_cursor.x;
      const int32_t dy = message.screen.y - o.drag_cursor.y;
      const OverlayRect next =
          on_size_badge ? moved_rect(o.drag_start, o.monitor, dx, dy)
                        : resized_rect(o.drag_start, o.monitor, o.x_edge, o.y_edge, dx, dy);
      if (message.kind == MessageKind::MouseMove) {
        if (next != o.region) apply_border_rect(next);  // live preview
        return true;
      }
      // Cleared before the release, so that a CaptureLost it may cause finds no drag to undo.
      o.dragging = false;
      window.display().release_capture();
      // The overlay keeps nothing itself: it snaps back and the shell answers with a new one.
      const OverlayRect start = o.drag_start;
      apply_border_rect(start);
      if (next != start) {
        // The engine gets the place relative to the monitor: left 2020 on a monitor starting at
        // 1920 is reported as 100.
        on_resize_selected_area(o.id, next.left - o.monitor.left, next.top - o.monitor.top,
                                next.width(), next.height());
      }
      return true;
    }
    case MessageKind::CaptureLost:
      // Losing the capture in mid-drag cancels it: the preview goes back and nothing is reported.
      if (o.dragging) {
        o.dragging = false;
        apply_border_rect(o.drag_start);
      }
      return true;
    case MessageKind::KeyDown:
      break;
  }
  return false;
}

bool badge_wnd_proc(OverlayWindow& window, const platform::OverlayMessage& message) {
  BorderOverlay& o = border_overlay();
  const bool is_size_badge = &window == o.size_badge.get();
  switch (message.kind) {
    case MessageKind::Paint: {
      const OverlayRect client = client_rect(window);
      message.painter->fill(client, is_size_badge ? kSizeBadge : kCloseBadge);
      message.painter->text_centred(client, kBadgeText,
                                    is_size_badge ? window.title() : kCloseBadgeMark);
      return true;
    }
    case MessageKind::SetCursor:
    case MessageKind::MouseMove:
    case MessageKind::CaptureLost:
      return is_size_badge ? border_wnd_proc(window, message) : false;
    case MessageKind::ButtonDown:
      if (is_size_badge) return border_wnd_proc(window, message);
      // With the capture held, the release arrives here even outside the badge, so the user can
      // back out by letting go elsewhere.
      window.capture_pointer();
      return true;
    case MessageKind::ButtonUp: {
      if (is_size_badge) return border_wnd_proc(window, message);
      if (!window.has_capture()) return false;
      // Read before the callback, after which window is not touched again, so the callback may
      // replace the border.
      const uint32_t id = id_from_user_data(window.user_data());
      const bool inside = client_rect(window).contains(message.client);
      window.display().release_capture();
      if (inside) on_cancel_selected_area(id);
      return true;
    }
    case MessageKind::KeyDown:
      break;
  }
  return false;
}

namespace {

std::unique_ptr<OverlayWindow> make_badge(platform::OverlayDisplay& display, int32_t x, int32_t y,
                                          const char* title, void* user_data) {
  platform::OverlayWindowSpec spec;
  spec.class_name = "Pelmora.AreaBadge";
  spec.title = title;
  spec.rect = {x, y, x + 1, y + 1};  // X has no empty windows; the layout sizes it
  spec.cursor = OverlayCursor::Hand;
  spec.proc = badge_wnd_proc;
  spec.user_data = user_data;
  spec.alpha = kBadgeAlpha;
  return display.create_window(spec);
}

void build_border(int32_t x, int32_t y, int32_t width, int32_t height, bool editable, uint32_t id) {
  BorderOverlay& o = border_overlay();
  // The old border goes before any check, so an empty size simply takes it down and a failed build
  // leaves no stale one.
  o.dragging = false;
  remove_windows(o);
  if (width <= 0 || height <= 0) return;
  if (int64_t{x} + width > INT32_MAX || int64_t{y} + height > INT32_MAX) return;

  platform::OverlayDisplay* display = border_display();
  if (display == nullptr) return;
  const std::optional<OverlayRect> monitor = display->monitor_at({x, y});
  if (!monitor) return;
  o.monitor = *monitor;
  o.editable = editable;
  o.id = id;

  platform::OverlayWindowSpec spec;
  spec.class_name = "Pelmora.Border";
  spec.rect = {x, y, x + width, y + height};
  spec.proc = border_wnd_proc;
  spec.alpha = kBorderAlpha;
  spec.click_through = !editable;
  o.border = display->create_window(spec);
  if (o.border == nullptr) return;
  o.dpi = display->dpi();
  o.thickness = border_sizes(o.dpi, editable).thickness;
  // spec.rect is the bare region; this widens the window by the thickness and cuts its shape
  // before it is first shown, so thickness must be set by now.
  apply_border_rect(spec.rect);
  o.border->show();
  if (!editable) return;

  o.size_badge = make_badge(*display, x, y, "", nullptr);
  o.close_badge = make_badge(*display, x, y, kCloseBadgeTitle, id_as_user_data(id));
  // With both badges made, this call gives them their real size and text before they are shown.
  layout_badges();
  o.border->show();
  if (o.size_badge != nullptr) o.size_badge->show();
  if (o.close_badge != nullptr) o.close_badge->show();
  publish_badges(o, true);
}

}  // namespace

void show_region_border(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t editable,
                        uint32_t id) {
  try {
    build_border(x, y, width, height, editable != 0, id);
  } catch (...) {
    // Nothing may leave this entry; a half-built overlay is dropped instead.
    remove_windows(border_overlay());
  }
}

void set_region_border_visible(uint8_t visible) {
  BorderOverlay& o = border_overlay();
  if (!visible && o.dragging && o.border != nullptr) o.border->display().release_capture();
  auto show = [&](OverlayWindow* window) {
    if (window == nullptr) return;
    if (visible) {
      window->show();
    } else {
      window->hide();
    }
  };
  // A locked border ignores the request and stays as it is; it has no badges, so the two calls
  // below meet null.
  if (o.editable) show(o.border.get());
  show(o.size_badge.get());
  show(o.close_badge.get());
  publish_badges(o, visible != 0);
}
