#include "app/window_placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using window::fit_placement;
using window::MonitorInfo;

struct PlacementCase {
  const char* what;
  float x, y, width, height;
  MonitorInfo monitor;
  std::int32_t outer_x, outer_y, inner_width, inner_height;
};

constexpr window::WorkArea full_hd{0, 0, 1920, 1040};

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
  EXPECT_EQ(placement->outer_width, 1004);
  EXPECT_EQ(placement->outer_height, 732);
  EXPECT_TRUE(placement->maximized);
}

TEST(FitPlacement, NonFiniteValuesLeaveTheWindowAlone) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(fit_placement(nan, 0, 1000, 700, false, {full_hd, 96}, {}));
  EXPECT_FALSE(fit_placement(0, inf, 1000, 700, false, {full_hd, 96}, {}));
  EXPECT_FALSE(fit_placement(0, 0, -inf, 700, false, {full_hd, 96}, {}));
  EXPECT_FALSE(fit_placement(0, 0, 1000, nan, true, {full_hd, 96}, {}));
}

TEST(RoundToInt, HalfAwayFromZeroAndSaturating) {
  EXPECT_EQ(window::round_to_int(2.5f), 3);
  EXPECT_EQ(window::round_to_int(-2.5f), -3);
  EXPECT_EQ(window::round_to_int(1e20f), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(window::round_to_int(-1e20f), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(window::round_to_int(std::numeric_limits<float>::quiet_NaN()), 0);
}

}  // namespace
