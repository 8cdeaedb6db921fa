// The region border: a frame around the chosen region, with a size badge that moves it and a
// close badge that drops it while it is editable. Lives on the main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/overlay_window.h"

struct BorderOverlay {
  std::unique_ptr<platform::OverlayWindow> size_badge;
  std::unique_ptr<platform::OverlayWindow> close_badge;
  std::unique_ptr<platform::OverlayWindow> border;
  platform::OverlayRect region;   // what the border shows now, virtual-screen pixels
  platform::OverlayRect monitor;  // full rectangle of the monitor holding the region's corner
  platform::OverlayRect drag_start;
  platform::OverlayPoint drag_cursor;
  int32_t x_edge = 0;  // -1 low edge, +1 high edge, 0 none
  int32_t y_edge = 0;
  int32_t thickness = 0;
  uint32_t id = 0;
  bool editable = false;
  bool dragging = false;
  int dpi = 96;
};

// The one overlay of the process.
BorderOverlay& border_overlay();

// Where the border's badges stand on the screen while they are shown (virtual-screen pixels);
// readable from any thread. The selector keeps its hint off them: without a compositor its veil
// is drawn from a picture of the screen, badges included.
std::vector<platform::OverlayRect> shown_badges();

// Windows' multiply-divide: number x numerator / denominator rounded half away from zero.
int32_t mul_div(int32_t number, int32_t numerator, int32_t denominator);

struct BorderSizes {
  int32_t thickness;
  int32_t badge_height;
  int32_t size_badge_width;
};
BorderSizes border_sizes(int dpi, bool editable);

// -1 when v is nearer the low edge (ties included), +1 the high edge, 0 when it is more than
// 2 x thickness from both.
int32_t edge_hit(int32_t v, int32_t low, int32_t high, int32_t thickness);

// Moves one edge of one axis by delta, keeping the other edge, the bounds and an even size of
// at least 2 (the bounds win when they clash).
void resize_axis(int32_t edge, int32_t delta, int32_t bound_low, int32_t bound_high, int32_t& low,
                 int32_t& high);

struct BadgeLayout {
  platform::OverlayRect size_badge;
  platform::OverlayRect close_badge;
};
BadgeLayout badge_layout(const platform::OverlayRect& region, const platform::OverlayRect& monitor,
                         int32_t thickness, int32_t badge_height, int32_t size_badge_width);

// The border window's shape in its own pixels, for a region of width x height.
std::vector<platform::OverlayRect> frame_shape(int32_t width, int32_t height, int32_t thickness,
                                               bool editable);

// The rectangle a drag reaches: moved by the size badge, or resized by the edges it holds.
platform::OverlayRect moved_rect(const platform::OverlayRect& start,
                                 const platform::OverlayRect& monitor, int32_t dx, int32_t dy);
platform::OverlayRect resized_rect(const platform::OverlayRect& start,
                                   const platform::OverlayRect& monitor, int32_t x_edge,
                                   int32_t y_edge, int32_t dx, int32_t dy);

void layout_badges();
void apply_border_rect(const platform::OverlayRect& rect);
bool border_wnd_proc(platform::OverlayWindow& window, const platform::OverlayMessage& message);
bool badge_wnd_proc(platform::OverlayWindow& window, const platform::OverlayMessage& message);
