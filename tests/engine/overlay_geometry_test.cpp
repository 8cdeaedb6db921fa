// The overlays' arithmetic: selection, sizes by dpi, badge placement, edge hits and resizing.
#include <gtest/gtest.h>

#include "recorder/overlays/overlay_texts.h"
#include "recorder/overlays/region_border.h"
#include "recorder/overlays/region_selector.h"

namespace {

using platform::OverlayPoint;
using platform::OverlayRect;

// Rects read left, top, right, bottom, with right and bottom just past the last pixel, so {100,
// 50, 300, 150} is 200 wide and 100 high.
struct SelectionCase {
  const char* name;
  OverlayPoint anchor;
  OverlayPoint cursor;
  OverlayRect expected;  // on an 800 x 600 client area
};

TEST(UpdateSelection, NormalisesClampsAndTrimsToEvenSizes) {
  // The trimmed pixel comes off the right or bottom whichever way the drag went: from 300 up-left
  // to 101 is 199 wide, so the right edge drops to 299 while the left edge stays under the cursor.
  const SelectionCase cases[] = {
      {"down-right drag, odd width trimmed", {100, 50}, {301, 150}, {100, 50, 300, 150}},
      {"up-left drag trims right and bottom", {300, 200}, {101, 99}, {101, 99, 299, 199}},
      {"past right and bottom ends at the edge", {700, 500}, {950, 640}, {700, 500, 800, 600}},
      {"past left and top starts at 0", {40, 30}, {-25, -900}, {0, 0, 40, 30}},
      {"one pixel wide is trimmed to empty", {10, 10}, {11, 60}, {10, 10, 10, 60}},
      {"one pixel high is trimmed to empty", {10, 10}, {80, 11}, {10, 10, 80, 10}},
      {"a click selects nothing", {5, 5}, {5, 5}, {5, 5, 5, 5}},
      {"the whole area", {0, 0}, {800, 600}, {0, 0, 800, 600}},
  };
  for (const SelectionCase& c : cases) {
    SelectionState state;
    state.anchor = c.anchor;
    update_selection(state, c.cursor, 800, 600);
    EXPECT_EQ(state.selection, c.expected) << c.name;
    // Evenness is asserted apart from the table, so an odd size entered by mistake as an expected
    // value still fails.
    EXPECT_EQ(state.selection.width() % 2, 0) << c.name;
    EXPECT_EQ(state.selection.height() % 2, 0) << c.name;
  }
}

TEST(UpdateSelection, KeepsTheClampedCursor) {
  SelectionState state;
  state.anchor = {10, 10};
  update_selection(state, {900, -3}, 800, 600);
  // The clamp allows 800 itself, one past the last pixel, because a selection's right edge is
  // exclusive and must be able to reach the full width.
  EXPECT_EQ(state.current, (OverlayPoint{800, 0}));
}

TEST(OverlayTexts, SizeTextUsesTheMultiplicationSign) {
  EXPECT_EQ(size_text(200, 100), "200 × 100 px");
}

TEST(BorderSizes, ScaleWithDpiRoundedLikeMultiplyDivide) {
  struct Case {
    int dpi;
    bool editable;
    BorderSizes expected;
  };
  // At 144 dpi the editable thickness is 3 * 144 / 96 = 4.5, hence 5, and at 120 dpi it is 3.75,
  // hence 4. The locked frame is expected to stay 2 px thick at both 96 and 144 dpi while its
  // badges grow.
  const Case cases[] = {
      {96, true, {3, 24, 128}},  {144, true, {5, 36, 192}},  // 4.5 rounds up
      {96, false, {2, 24, 128}}, {144, false, {2, 36, 192}}, {120, true, {4, 30, 160}},
  };
  for (const Case& c : cases) {
    const BorderSizes s = border_sizes(c.dpi, c.editable);
    EXPECT_EQ(s.thickness, c.expected.thickness) << c.dpi << " " << c.editable;
    EXPECT_EQ(s.badge_height, c.expected.badge_height) << c.dpi;
    EXPECT_EQ(s.size_badge_width, c.expected.size_badge_width) << c.dpi;
  }
  // Halves round away from zero, so -4.5 becomes -5, and a zero divisor answers -1 instead of
  // trapping.
  EXPECT_EQ(mul_div(-3, 144, 96), -5);
  EXPECT_EQ(mul_div(1, 1, 0), -1);
}

TEST(BadgeLayout, PlacesBadgesAboveInsideOrBesideTheRegion) {
  const OverlayRect monitor{0, 0, 1920, 1080};
  struct Case {
    const char* name;
    OverlayRect region;
    BadgeLayout expected;
  };
  // With t = 3, h = 24 and w = 128, a region top of 150 puts the badge's bottom at 150 - 3 = 147
  // and its top at 123. A top of 26 is less than h + t = 27, so the badge starts inside at 26 + 3
  // = 29. The close badge is h square and flush with the region's right edge; it leaves the row
  // when the region is under 128 + 24 = 152 wide.
  const Case cases[] = {
      {"room above: on the frame's outer top edge",
       {200, 150, 600, 450},
       {{200, 123, 328, 147}, {576, 123, 600, 147}}},
      {"top within h + t of the monitor's top: inside, t below the top",
       {200, 26, 600, 450},
       {{200, 29, 328, 53}, {576, 29, 600, 53}}},
      {"narrower than w + h: close badge one row higher",
       {200, 150, 300, 450},
       {{200, 123, 328, 147}, {276, 99, 300, 123}}},
      {"narrow and at the top: close badge one row lower",
       {200, 0, 300, 450},
       {{200, 3, 328, 27}, {276, 27, 300, 51}}},
      {"near the right edge: size badge pulled inside the monitor",
       {1850, 150, 1920, 450},
       {{1792, 123, 1920, 147}, {1896, 99, 1920, 123}}},
  };
  for (const Case& c : cases) {
    const BadgeLayout got = badge_layout(c.region, monitor, 3, 24, 128);
    EXPECT_EQ(got.size_badge, c.expected.size_badge) << c.name;
    EXPECT_EQ(got.close_badge, c.expected.close_badge) << c.name;
  }
}

TEST(BadgeLayout, StaysOnAMonitorThatDoesNotStartAtTheOrigin) {
  const OverlayRect monitor{1920, 100, 3200, 820};
  // Room is measured from the monitor's own top: 110 - 100 = 10 is less than 27, so the badges go
  // inside. Measured from 0 there would seem to be room, and the size badge would land at 83,
  // above the monitor.
  const BadgeLayout got = badge_layout({1920, 110, 1980, 200}, monitor, 3, 24, 128);
  EXPECT_EQ(got.size_badge, (OverlayRect{1920, 113, 2048, 137}));
  // Overlapping and no room above: one row below the size badge.
  EXPECT_EQ(got.close_badge, (OverlayRect{1956, 137, 1980, 161}));
}

TEST(EdgeHit, PicksTheNearerEdgeWithTiesToTheLowOne) {
  struct Case {
    // The expected value is -1 for the low edge, 1 for the high edge and 0 for neither.
    int32_t v, low, high, t, expected;
  };
  // An edge is caught up to 2 * t = 6 px away on either side, inclusive: 94 and 106 hit the low
  // edge at 100, while 93 and 107 miss. In 100..106, 104 is 4 from low and 2 from high, so high
  // wins.
  const Case cases[] = {
      {100, 100, 500, 3, -1},
      {106, 100, 500, 3, -1},
      {107, 100, 500, 3, 0},
      {94, 100, 500, 3, -1},
      {93, 100, 500, 3, 0},
      {500, 100, 500, 3, 1},
      {506, 100, 500, 3, 1},
      {300, 100, 500, 3, 0},
      // A region narrower than the grips: equal distances go to the low edge.
      {103, 100, 106, 3, -1},
      {104, 100, 106, 3, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edge_hit(c.v, c.low, c.high, c.t), c.expected)
        << c.v << " in " << c.low << ".." << c.high;
  }
}

TEST(ResizeAxis, KeepsTheOppositeEdgeTheBoundsAndAnEvenSize) {
  struct Case {
    const char* name;
    // The edge uses the same signs as edge_hit: -1 moves low, 1 moves high, 0 moves neither. Only
    // the held edge gives way to make the size even: 600 + 101 = 701 would leave 501 px, so high
    // ends at 700.
    int32_t edge, delta, low, high;
    int32_t expected_low, expected_high;
  };
  // Bounds 0..1920 throughout.
  const Case cases[] = {
      {"high edge grows by an odd step, rounded down", 1, 101, 200, 600, 200, 700},
      {"high edge past the monitor stops at its edge", 1, 5000, 201, 600, 201, 1919},
      {"low edge past the monitor's low edge stops there", -1, -500, 200, 600, 0, 600},
      {"low edge dragged past the high edge leaves 2 px", -1, 900, 200, 600, 598, 600},
      {"high edge dragged past the low edge leaves 2 px", 1, -900, 200, 600, 200, 202},
      {"no edge held changes nothing", 0, 300, 200, 600, 200, 600},
  };
  for (const Case& c : cases) {
    // resize_axis changes both ends in place, so each case works on copies.
    int32_t low = c.low;
    int32_t high = c.high;
    resize_axis(c.edge, c.delta, 0, 1920, low, high);
    EXPECT_EQ(low, c.expected_low) << c.name;
    EXPECT_EQ(high, c.expected_high) << c.name;
  }
}

TEST(DraggedRect, MovingStopsFlushWithTheMonitorEdge) {
  const OverlayRect monitor{0, 0, 1920, 1080};
  // The size survives the clamp: the region is 400 wide, so its left edge stops at 1920 - 400 =
  // 1520 rather than the right edge being cut.
  EXPECT_EQ(moved_rect({200, 150, 600, 450}, monitor, 5000, -5000),
            (OverlayRect{1520, 0, 1920, 300}));
  // Only sizes must be even; a move may leave the region at an odd position such as 163.
  EXPECT_EQ(moved_rect({200, 150, 600, 450}, monitor, -37, 12), (OverlayRect{163, 162, 563, 462}));
}

TEST(FrameShape, EditableStraddlesTheEdgeAndLockedLiesOutside) {
  auto covered = [](const std::vector<OverlayRect>& bands, OverlayPoint p) {
    for (const OverlayRect& r : bands) {
      if (r.contains(p)) return true;
    }
    return false;
  };
  // Editable, t = 3: 6 px wide, 3 outside and 3 over the region.
  const auto editable = frame_shape(400, 300, 3, true);
  EXPECT_TRUE(covered(editable, {0, 0}));
  EXPECT_TRUE(covered(editable, {5, 5}));
  EXPECT_FALSE(covered(editable, {6, 6}));
  EXPECT_TRUE(covered(editable, {400, 300}));
  EXPECT_FALSE(covered(editable, {399, 299}));
  // Locked, t = 2: wholly outside the region.
  const auto locked = frame_shape(400, 300, 2, false);
  EXPECT_TRUE(covered(locked, {1, 1}));
  EXPECT_FALSE(covered(locked, {2, 2}));
  EXPECT_FALSE(covered(locked, {401, 301}));
  EXPECT_TRUE(covered(locked, {402, 302}));
  // A region thinner than the frame is covered whole.
  const auto solid = frame_shape(4, 300, 3, true);
  // This must stop the test on failure, since the next line reads the first band. The frame is 4 +
  // 2 * 3 = 10 wide, and two 6 px sides leave no hole between them.
  ASSERT_EQ(solid.size(), 1u);
  EXPECT_EQ(solid[0], (OverlayRect{0, 0, 10, 306}));
}

}  // namespace
