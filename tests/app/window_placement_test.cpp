/*
 * Checks the arithmetic that fits a saved or a first window into a monitor's work area, and the
 * minimum size that goes with it. Wanted and minimum sizes are in points, 96 to the inch, while
 * the fitted sizes come back in pixels, so the monitor's dpi links the two. Tables of cases run
 * through the fitting functions, and a sweep over monitors and saved sizes then holds the minimum
 * against the placements. The rounding shared by these checks is tested last.
 */
#include "app/window_placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using window::fit_placement;
using window::MonitorInfo;

// The wanted width and height are scaled by dpi / 96 before they are compared with the work area;
// the expected inner size is the scaled and clamped result, without the frame.
struct PlacementCase {
  const char* what;
  float x, y, width, height;
  MonitorInfo monitor;
  std::int32_t outer_x, outer_y, inner_width, inner_height;
};

// The four values are edges, not sides: left, top, right, bottom.
constexpr window::WorkArea full_hd{0, 0, 1920, 1040};

// Size comes first because the position limit depends on it. At 144 dpi the height 700 becomes
// 1050, but 40 points (60 pixels) of the 1040 stay free, which leaves 980. The same margin limits
// the top edge: at 96 dpi a 700 high window starts at 1040 - 40 - 700 = 300 at the lowest.
TEST(FitPlacement, ClampsSizeThenPosition) {
  const PlacementCase cases[] = {
      {"small size grows to the minimum", 100, 100, 500, 300, {full_hd, 96}, 100, 100, 820, 560},
      {"144 dpi caps the height", 0, 0, 1000, 700, {full_hd, 144}, 0, 0, 1500, 980},
      {"small work area pulls the window home", 200, 100, 1600, 900, {{0, 0, 1366, 728}, 96}, 0, 0, 1366, 688},
      {"left of and above the work area", -500, -300, 1000, 700, {{100, 50, 2020, 1090}, 96}, 100, 50, 1000, 700},
      {"right of and below the work area", 5000, 5000, 1000, 700, {full_hd, 96}, 920, 300, 1000, 700},
      {"narrow work area wins over the minimum", 0, 0, 1000, 700, {{0, 0, 700, 1040}, 96}, 0, 0, 700, 700},
      {"below 96 dpi counts as 96", 10, 10, 1000, 700, {full_hd, 72}, 10, 10, 1000, 700},
      {"unreadable dpi counts as 96", 10, 10, 1000, 700, {full_hd, std::nullopt}, 10, 10, 1000, 700},
      {"tiny work area keeps a height of 100", 0, 0, 1000, 700, {{0, 0, 1920, 100}, 96}, 0, 0, 1000, 100},
  };
  for (const auto& c : cases) {
    // With an empty frame the outer and the inner size are the same, so these cases show the
    // clamping alone.
    auto placement = fit_placement(c.x, c.y, c.width, c.height, false, c.monitor, {});
    ASSERT_TRUE(placement) << c.what;
    EXPECT_EQ(placement->outer_x, c.outer_x) << c.what;
    EXPECT_EQ(placement->outer_y, c.outer_y) << c.what;
    EXPECT_EQ(placement->inner_width, c.inner_width) << c.what;
    EXPECT_EQ(placement->inner_height, c.inner_height) << c.what;
  }
}

TEST(FitPlacement, FrameWidensTheOuterSizeAndMaximizedIsKept) {
  auto placement = fit_placement(0, 0, 1000, 700, true, {full_hd, 96}, {2, 30, 2, 2});
  ASSERT_TRUE(placement);
  // 1000 + 2 + 2 across and 700 + 30 + 2 down: the frame is added around the inner size.
  EXPECT_EQ(placement->outer_width, 1004);
  EXPECT_EQ(placement->outer_height, 732);
  EXPECT_TRUE(placement->maximized);
}

// A NaN or an infinity in any one of the four numbers gives an empty result, and asking for a
// maximized window makes no exception.
TEST(FitPlacement, NonFiniteValuesLeaveTheWindowAlone) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(fit_placement(nan, 0, 1000, 700, false, {full_hd, 96}, {}));
  EXPECT_FALSE(fit_placement(0, inf, 1000, 700, false, {full_hd, 96}, {}));
  EXPECT_FALSE(fit_placement(0, 0, -inf, 700, false, {full_hd, 96}, {}));
  EXPECT_FALSE(fit_placement(0, 0, 1000, nan, true, {full_hd, 96}, {}));
}

// The first window, when none is saved, and the minimum that lets the window manager keep it
// there: the whole window, frame included, lies within the work area.
struct FirstWindowCase {
  const char* what;
  float x, y;
  MonitorInfo monitor;
  window::FrameExtents frame;
  std::int32_t outer_x, outer_y, inner_width, inner_height;
  float minimum_width, minimum_height;
};

// The height is held by two limits, the 40 point margin and the frame. At scale 1 on a 728 high
// area the frame is stricter: 728 - 41 = 687 against 688. At scale 2 the margin is: 1080 - 80 =
// 1000, which is 500 points and so lowers the minimum from 560.
TEST(FitFirstWindow, FitsTheWorkAreaWithItsFrame) {
  constexpr window::WorkArea screen_1080{0, 0, 1920, 1080};
  constexpr window::FrameExtents openbox{1, 36, 1, 5};
  const FirstWindowCase cases[] = {
      {"scale 1 keeps 1240 x 820 and its place", 340, 100, {screen_1080, 96}, openbox, 340, 100, 1240, 820, 820, 560},
      {"scale 2 gives way to the work area", 0, 0, {screen_1080, 192}, openbox, 0, 0, 1918, 1000, 820, 500},
      {"scale 1.5: 653 points high at most", 0, 0, {{0, 0, 1920, 1040}, 144}, openbox, 0, 0, 1860, 980, 820, 560},
      {"a window below the edge moves up", 200, 400, {screen_1080, 96}, openbox, 200, 219, 1240, 820, 820, 560},
      {"a window past the right edge moves left", 900, 0, {screen_1080, 96}, openbox, 678, 0, 1240, 820, 820, 560},
      {"a small screen at scale 1", 50, 50, {{0, 0, 1366, 728}, 96}, openbox, 50, 0, 1240, 687, 820, 560},
      {"a work area beside a panel", 0, 0, {{64, 32, 1920, 1080}, 96}, openbox, 64, 32, 1240, 820, 820, 560},
      {"narrower than the minimum", 0, 0, {{0, 0, 700, 1080}, 96}, openbox, 0, 0, 698, 820, 698, 560},
      {"no frame without a window manager", 0, 0, {screen_1080, 192}, {}, 0, 0, 1920, 1000, 820, 500},
      {"a tiny work area keeps room for the frame", 0, 0, {{0, 0, 1920, 100}, 96}, openbox, 0, 0, 1240, 59, 820, 59},
  };
  for (const auto& c : cases) {
    const window::Placement placement = window::fit_first_window(c.x, c.y, c.monitor, c.frame);
    EXPECT_EQ(placement.outer_x, c.outer_x) << c.what;
    EXPECT_EQ(placement.outer_y, c.outer_y) << c.what;
    EXPECT_EQ(placement.inner_width, c.inner_width) << c.what;
    EXPECT_EQ(placement.inner_height, c.inner_height) << c.what;
    const window::WorkArea& area = c.monitor.work_area;
    EXPECT_LE(placement.outer_x + placement.outer_width, area.right) << c.what;
    EXPECT_LE(placement.outer_y + placement.outer_height, area.bottom) << c.what;
    const window::Size minimum = window::minimum_size(c.monitor, c.frame);
    EXPECT_FLOAT_EQ(minimum.width, c.minimum_width) << c.what;
    EXPECT_FLOAT_EQ(minimum.height, c.minimum_height) << c.what;
  }
}

// The minimum never holds a restored window above the size its placement gave it.
TEST(FitFirstWindow, TheMinimumStaysWithinEverySavedPlacement) {
  // Each monitor needs a dpi here, since the scale below reads it without a check.
  const MonitorInfo monitors[] = {{{0, 0, 1920, 1080}, 192}, {{0, 0, 1920, 1040}, 144}, {{0, 0, 1366, 728}, 96},
                                  {{0, 0, 700, 400}, 96},    {{0, 0, 1920, 100}, 96},   {{0, 0, 3840, 2160}, 240}};
  const float sizes[][2] = {{500, 300}, {820, 560}, {1000, 700}, {1600, 900}, {3000, 2000}};
  for (const MonitorInfo& monitor : monitors) {
    const float s = static_cast<float>(*monitor.dpi) / 96.0f;
    const window::Size minimum = window::minimum_size(monitor, {1, 36, 1, 5});
    for (const auto& size : sizes) {
      const auto placement = fit_placement(0, 0, size[0], size[1], false, monitor, {1, 36, 1, 5});
      ASSERT_TRUE(placement);
      // The minimum is in points, so it is scaled and rounded to pixels before the comparison.
      EXPECT_LE(window::round_to_int(minimum.width * s), placement->inner_width) << monitor.work_area.right << " " << size[0];
      EXPECT_LE(window::round_to_int(minimum.height * s), placement->inner_height) << monitor.work_area.bottom << " " << size[1];
    }
  }
}

TEST(RoundToInt, HalfAwayFromZeroAndSaturating) {
  EXPECT_EQ(window::round_to_int(2.5f), 3);
  EXPECT_EQ(window::round_to_int(-2.5f), -3);
  // Converting a float outside the integer's range is undefined in C++, so the limits and NaN need
  // handling before the cast.
  EXPECT_EQ(window::round_to_int(1e20f), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(window::round_to_int(-1e20f), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(window::round_to_int(std::numeric_limits<float>::quiet_NaN()), 0);
}

}  // namespace
