/*
 * Checks the flattening of curves into points and the drawn mouse pictogram by inspecting
 * coordinates and vertices instead of comparing images. The curve test feeds chains of cubic
 * curves into one point list and compares chosen points with values worked out by hand. The paint
 * tests draw under a headless ImGui, group the resulting vertices by colour, and read position and
 * extent from each group. A shape is therefore identified by its exact packed colour, alpha
 * included, so a changed colour breaks the lookups as well as the colour checks.
 */
#include "ui/mouse.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "support/headless_imgui.h"

namespace {

using testing_support::HeadlessImGui;
using testing_support::premultiplied;

struct Curve {
  ImVec2 control1, control2, end;
};

// Each call appends to the same list and is given no start point, so a curve continues from
// wherever the previous one ended. With one start point and ten points per curve, five curves give
// 61 points and three give 31.
ImVector<ImVec2> outline(ImVec2 start, std::initializer_list<Curve> curves) {
  ImVector<ImVec2> points;
  points.push_back(start);
  for (const Curve& curve : curves) mouse::flatten_curve(points, curve.control1, curve.control2, curve.end);
  return points;
}

void expect_point(ImVec2 got, float x, float y) {
  EXPECT_FLOAT_EQ(got.x, x);
  EXPECT_FLOAT_EQ(got.y, y);
}

TEST(FlattenCurve, TenPointsPerCurveEndingExactlyOnTheEndPoint) {
  const auto body = outline({17, 1}, {{{8, 1}, {2, 6}, {2, 14}},
                                      {{1, 19}, {1, 23}, {1, 29}},
                                      {{1, 40}, {8, 45}, {17, 45}},
                                      {{26, 45}, {33, 40}, {33, 29}},
                                      {{33, 23}, {33, 19}, {32, 14}},
                                      {{32, 6}, {26, 1}, {17, 1}}});
  ASSERT_EQ(body.Size, 61);
  // Compared exactly, unlike the inner points: the last curve must land on the starting point,
  // with no rounding gap in the closed outline.
  EXPECT_EQ(body[60].x, 17.0f);
  EXPECT_EQ(body[60].y, 1.0f);
  // A cubic at its middle is (start + 3 * control1 + 3 * control2 + end) / 8, so x is (17 + 24 + 6
  // + 2) / 8 = 6.125 and y is (1 + 3 + 18 + 14) / 8 = 4.5.
  expect_point(body[5], 6.125f, 4.5f);    // t = 0.5 on the first curve
  expect_point(body[1], 14.393f, 1.148f);  // t = 0.1
  expect_point(body[10], 2, 14);
  expect_point(body[30], 17, 45);

  const auto button = outline({15.5f, 3}, {{{8, 3}, {4, 7}, {4, 14}},
                                           {{3.5f, 17}, {3, 19}, {3, 21}},
                                           {{6, 23}, {12, 24}, {15.5f, 23}}});
  ASSERT_EQ(button.Size, 31);
  expect_point(button[30], 15.5f, 23);
  // The last curve starts at point 20, which makes point 25 its middle: x is (3 + 18 + 36 + 15.5)
  // / 8 = 9.0625.
  expect_point(button[25], 9.0625f, 23.125f);  // t = 0.5 on the last curve
}

// Vertices of each visible colour, and where they lie.
struct ColourSpread {
  int count = 0;
  // The range starts inside out, so the first vertex replaces all four bounds. The other three are
  // computed from left, which must stay declared first because members are initialised in
  // declaration order.
  float left = std::numeric_limits<float>::max(), right = -left, top = left, bottom = -left;
};

std::map<ImU32, ColourSpread> spread_by_colour(const std::vector<ImDrawVert>& vertices) {
  std::map<ImU32, ColourSpread> spreads;
  for (const ImDrawVert& vertex : vertices) {
    // ImGui's anti-aliasing surrounds shapes with vertices of the same colour at zero alpha.
    // Counting them would add extra colours to the map and widen the extents.
    if ((vertex.col & IM_COL32_A_MASK) == 0) continue;
    ColourSpread& spread = spreads[vertex.col];
    ++spread.count;
    spread.left = std::min(spread.left, vertex.pos.x);
    spread.right = std::max(spread.right, vertex.pos.x);
    spread.top = std::min(spread.top, vertex.pos.y);
    spread.bottom = std::max(spread.bottom, vertex.pos.y);
  }
  return spreads;
}

// An alpha of 115 is 45 percent of 255, or 114.75, rounded up. It also keeps these translucent
// fills apart from the opaque shapes of the same red, green and blue.
constexpr ImU32 keep_fill = IM_COL32(0x3f, 0xb9, 0x50, 115);
constexpr ImU32 reject_fill = IM_COL32(0xf8, 0x51, 0x49, 115);

TEST(PaintMouse, KeepOnTheLeftUnlessSwappedInThePictogramColours) {
  HeadlessImGui gui;
  const ImRect rect({100, 100}, {134, 146});
  const float middle = rect.GetCenter().x;
  for (const bool swapped : {false, true}) {
    SCOPED_TRACE(swapped);
    const auto spreads = spread_by_colour(gui.painted([&](ImDrawList& list) { mouse::paint_mouse(list, rect, swapped); }));
    std::vector<ImU32> colours;
    for (const auto& [colour, spread] : spreads) colours.push_back(colour);
    // Eight colours in total plus the eight distinct ones looked up below means that nothing else
    // is painted.
    EXPECT_EQ(colours.size(), 8u);
    for (const ImU32 colour : {IM_COL32(0x1c, 0x23, 0x2c, 0xff), IM_COL32(0x8b, 0x98, 0xa5, 0xff),
                               IM_COL32(0x3f, 0xb9, 0x50, 0xff), IM_COL32(0xf8, 0x51, 0x49, 0xff), keep_fill,
                               reject_fill, IM_COL32(0xd2, 0x99, 0x22, 0xff), IM_COL32(0x28, 0x30, 0x39, 0xff)})
      EXPECT_TRUE(spreads.contains(colour)) << std::hex << colour;

    const ColourSpread keep = spreads.at(keep_fill);
    const ColourSpread reject = spreads.at(reject_fill);
    const ColourSpread& left = swapped ? reject : keep;
    const ColourSpread& right = swapped ? keep : reject;
    // Touching the centre line, x = 117 here, is allowed on both sides.
    EXPECT_LE(left.right, middle);
    EXPECT_GE(right.left, middle);
  }
}

TEST(PaintMouse, ButtonFillsAreTheColoursAt45PercentOpacity) {
  // As a premultiplied blend sees them.
  const auto keep = premultiplied(keep_fill);
  // Each channel is scaled by 115 / 255: 63 gives 28.4, 185 gives 83.4 and 80 gives 36.1, so
  // truncating and rounding agree here.
  EXPECT_EQ((std::array{keep.r, keep.g, keep.b, keep.a}), (std::array{28, 83, 36, 115}));
  const auto reject = premultiplied(reject_fill);
  // The exact products are 111.8, 36.5 and 32.9, where truncating and rounding differ, hence the
  // tolerance of one.
  EXPECT_NEAR(reject.r, 112, 1);
  EXPECT_NEAR(reject.g, 36, 1);
  EXPECT_NEAR(reject.b, 33, 1);
  EXPECT_EQ(reject.a, 115);
}

TEST(PaintMouse, StretchesToTheRectangleWithoutLetterboxing) {
  HeadlessImGui gui;
  // Anti-aliasing moves vertices off the true edge by a fraction of a pixel, far more than the
  // 0.01 tolerance below.
  ImGui::GetStyle().AntiAliasedLines = false;
  ImGui::GetStyle().AntiAliasedFill = false;
  // Twice as wide as the design box and half as high.
  const ImRect rect({10, 20}, {78, 43});
  const auto spreads = spread_by_colour(gui.painted([&](ImDrawList& list) { mouse::paint_mouse(list, rect, false); }));
  const ColourSpread body = spreads.at(IM_COL32(0x1c, 0x23, 0x2c, 0xff));
  // The design box is 34 by 46 and the rectangle 68 by 23, so x is doubled and y halved, each from
  // the rectangle's own corner. The body's right edge at 33 lands on 10 + 66 = 76.
  EXPECT_NEAR(body.left, 10 + 1 * 2, 0.01);
  EXPECT_NEAR(body.right, 10 + 33 * 2, 0.01);
  EXPECT_NEAR(body.top, 20 + 1 * 0.5, 0.01);
  EXPECT_NEAR(body.bottom, 20 + 45 * 0.5, 0.01);

  const ColourSpread wheel = spreads.at(IM_COL32(0xd2, 0x99, 0x22, 0xff));
  EXPECT_NEAR(wheel.left, 10 + 15.8 * 2, 0.01);
  EXPECT_NEAR(wheel.right, 10 + 18.2 * 2, 0.01);
  EXPECT_NEAR(wheel.top, 20 + 9 * 0.5, 0.01);
  EXPECT_NEAR(wheel.bottom, 20 + 18 * 0.5, 0.01);

  // The centre line, 0.7 wide, from 26 to 32 down the middle.
  const ColourSpread line = spreads.at(IM_COL32(0x28, 0x30, 0x39, 0xff));
  // The ends of the line follow the vertical scale, but its thickness does not follow the
  // horizontal one: it remains 0.7 around x = 10 + 17 * 2 = 44.
  EXPECT_NEAR(line.left, 44 - 0.35, 0.01);
  EXPECT_NEAR(line.right, 44 + 0.35, 0.01);
  EXPECT_NEAR(line.top, 20 + 13, 0.01);
  EXPECT_NEAR(line.bottom, 20 + 16, 0.01);
}

}  // namespace
