/*
 * Checks the painted icons and the icon buttons by the vertices they add to ImGui's draw lists, so
 * no pixels are read. Helpers reduce those vertices to a set of visible colours or to an extent
 * around a centre. run_button and run_tile play one frame per call, so a hover or a click is
 * written out as a change of the pointer or its button followed by a frame. The gui object carries
 * ImGui's state from one frame to the next, which makes the order of these calls part of each
 * test.
 */
#include "ui/icons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "support/headless_imgui.h"
#include "toolkit/painter.h"

namespace {

using icons::Icon;
using testing_support::HeadlessImGui;
using testing_support::premultiplied;

constexpr ImU32 rest = IM_COL32(0xe6, 0xed, 0xf3, 0xff);
constexpr ImU32 accent = IM_COL32(0x58, 0xa6, 0xff, 0xff);
constexpr ImU32 keep = IM_COL32(0x3f, 0xb9, 0x50, 0xff);
constexpr ImU32 reject = IM_COL32(0xf8, 0x51, 0x49, 0xff);
// Opacity 102 is 0.4 of 255; the ScaleColour test reaches the same value by scaling the opaque
// grey by 0.4.
constexpr ImU32 disabled_grey = IM_COL32(0x8b, 0x98, 0xa5, 102);
constexpr ImU32 widget_fill = IM_COL32(0x1c, 0x23, 0x2c, 0xff);
constexpr ImU32 plate = IM_COL32(0, 0, 0, 220);
// Far outside the rectangles used here, so that nothing is hovered.
const ImVec2 nowhere{-10000, -10000};

ImU32 alpha_of(ImU32 colour) { return (colour >> IM_COL32_A_SHIFT) & 0xff; }

// The colours that vertices carry with some opacity (antialiasing fringes fade to 0).
std::set<ImU32> visible_colours(const std::vector<ImDrawVert>& vertices) {
  // A set drops repeats: two shapes painted in the same colour and opacity give one entry, and an
  // empty set means that nothing visible was painted.
  std::set<ImU32> colours;
  for (const ImDrawVert& vertex : vertices)
    if (alpha_of(vertex.col) != 0) colours.insert(vertex.col);
  return colours;
}

// `left` has to stay first: the other three defaults are computed from it, and the table below
// fills the fields in the order left, top, right, bottom. The defaults are inside out, with left
// at the largest float and right at its negative, so the first vertex replaces all four.
struct Extent {
  float left = std::numeric_limits<float>::max(), top = left, right = -left, bottom = -left;
};

// Offsets are relative to `centre`, which makes them comparable with the design coordinates
// wherever the icon was painted. Without vertices the extent stays inside out, so the caller rules
// out an empty list first.
Extent extent_around(const std::vector<ImDrawVert>& vertices, ImVec2 centre) {
  Extent extent;
  for (const ImDrawVert& vertex : vertices) {
    extent.left = std::min(extent.left, vertex.pos.x - centre.x);
    extent.right = std::max(extent.right, vertex.pos.x - centre.x);
    extent.top = std::min(extent.top, vertex.pos.y - centre.y);
    extent.bottom = std::max(extent.bottom, vertex.pos.y - centre.y);
  }
  return extent;
}

// The expected bytes are colour already multiplied by opacity; the opacity itself has to match
// exactly.
void expect_premultiplied_near(ImU32 colour, int r, int g, int b, int a) {
  // Straight alpha rounds once where the premultiplied bytes were rounded
  // before scaling: one step either way is the same visible colour.
  const auto seen = premultiplied(colour);
  EXPECT_NEAR(seen.r, r, 1);
  EXPECT_NEAR(seen.g, g, 1);
  EXPECT_NEAR(seen.b, b, 1);
  EXPECT_EQ(seen.a, a);
}

// The extreme coordinates of each drawing's points, and half its widest stroke
// that may reach beyond them.
struct IconCase {
  Icon icon;
  Extent design;
  float half_stroke;
};

const IconCase icon_cases[] = {
    {Icon::OpenFolder, {-9, -7, 9, 7}, 0.75f},
    {Icon::SourceFolder, {-9, -7, 9, 7}, 0.75f},
    {Icon::Undo, {-9, -7, 7, 8}, 0.75f},
    {Icon::Rotate, {-9, -10, 7.7f, 9}, 0.9f},
    {Icon::Fit, {-10, -10, 10, 10}, 1.5f},
    {Icon::SmallThumbnails, {-3.5f, -3.5f, 3.5f, 3.5f}, 0},
    {Icon::LargeThumbnails, {-7, -7, 7, 7}, 0},
    {Icon::OldestFirst, {-9, -8, 8, 8}, 0.75f},
    {Icon::NewestFirst, {-9, -8, 8, 8}, 0.75f},
    {Icon::Keyboard, {-11, -8, 11, 8}, 0},
    {Icon::KeepAll, {-10, -9, 10, 9}, 0.75f},
    {Icon::RejectAll, {-9, -9, 10, 9}, 0.75f},
    {Icon::KeptFolder, {-9, -7, 9, 7}, 0.75f},
    {Icon::RejectedFolder, {-9, -7, 9, 7}, 0.75f},
    {Icon::ActualSize, {-10, -10, 10, 10}, 1.5f},
    {Icon::Expand, {-7, -7, 7, 7}, 0.75f},
    {Icon::Collapse, {-7, -7, 7, 7}, 0.75f},
};

// Each icon is painted three times per rectangle: without antialiasing to measure it, with
// antialiasing to check its colours, and with colour 0 to see that nothing is added.
TEST(PaintIcon, EachIconAtItsFixedSizeAroundTheCentreInTheOneColour) {
  HeadlessImGui gui;
  // Partly transparent and unlike the palette colours above, so a painter that ignored its
  // argument or dropped the opacity would fail the colour checks.
  constexpr ImU32 colour = IM_COL32(10, 200, 30, 180);
  // A button-sized rectangle and one smaller than every icon: the drawing keeps its size.
  const ImRect rects[] = {{{100, 60}, {132, 92}}, {{300.5f, 200}, {306.5f, 204}}};
  constexpr float tolerance = 0.02f;
  for (const IconCase& c : icon_cases) {
    SCOPED_TRACE(static_cast<int>(c.icon));
    for (const ImRect& rect : rects) {
      // Without antialiasing the vertices lie on the strokes' true edges.
      ImGui::GetStyle().AntiAliasedLines = false;
      ImGui::GetStyle().AntiAliasedFill = false;
      const auto exact = gui.painted([&](ImDrawList& list) { icons::paint_icon(list, rect, c.icon, colour); });
      ASSERT_FALSE(exact.empty());
      // The centre moves onto the pixel grid, at most half a pixel, so that strokes are crisp.
      const ImVec2 centre = toolkit::crisp_stroke_point(rect.GetCenter(), 1.5f);
      EXPECT_LE(std::abs(centre.x - rect.GetCenter().x), 0.5f);
      EXPECT_LE(std::abs(centre.y - rect.GetCenter().y), 0.5f);
      const Extent got = extent_around(exact, centre);
      // Each side is bounded twice. The first check proves that the drawing reaches its outermost
      // design point, the second that it goes no further than half a stroke beyond, so an icon
      // scaled to the rectangle would fail in one of the two.
      EXPECT_LE(got.left, c.design.left + tolerance);
      EXPECT_GE(got.left, c.design.left - c.half_stroke - tolerance);
      EXPECT_LE(got.top, c.design.top + tolerance);
      EXPECT_GE(got.top, c.design.top - c.half_stroke - tolerance);
      EXPECT_GE(got.right, c.design.right - tolerance);
      EXPECT_LE(got.right, c.design.right + c.half_stroke + tolerance);
      EXPECT_GE(got.bottom, c.design.bottom - tolerance);
      EXPECT_LE(got.bottom, c.design.bottom + c.half_stroke + tolerance);

      // Antialiasing adds fringe vertices outside the true edges, so it is switched on only after
      // the extent has been measured, and off again at the top of the next round.
      ImGui::GetStyle().AntiAliasedLines = true;
      ImGui::GetStyle().AntiAliasedFill = true;
      const auto smooth = gui.painted([&](ImDrawList& list) { icons::paint_icon(list, rect, c.icon, colour); });
      EXPECT_EQ(visible_colours(smooth), std::set<ImU32>{colour});
      // Setting the opacity bits on both sides leaves only red, green and blue to compare. This
      // covers the fringe vertices of opacity 0 that visible_colours skips: they must fade out in
      // the icon's own colour, or the edges would be tinted.
      for (const ImDrawVert& vertex : smooth) EXPECT_EQ(vertex.col | IM_COL32_A_MASK, colour | IM_COL32_A_MASK);

      const auto none = gui.painted([&](ImDrawList& list) { icons::paint_icon(list, rect, c.icon, 0); });
      EXPECT_TRUE(none.empty());
    }
  }
}

// Only the opacity changes: 0.35 of 255 is 89.25, which becomes 89, and red 63 at that opacity is
// 63 * 89 / 255 = 22 when premultiplied.
TEST(ScaleColour, ScalesOpacityWithRoundingAndClamping) {
  // The glow's fill of the keep colour at full glow.
  expect_premultiplied_near(icons::scale_colour(keep, 0.35f), 22, 65, 28, 89);
  // The disabled icon grey.
  expect_premultiplied_near(icons::scale_colour(IM_COL32(0x8b, 0x98, 0xa5, 0xff), 0.4f), 56, 61, 66, 102);
  EXPECT_EQ(icons::scale_colour(keep, 1), keep);
  // 127.5 rounds up to 128. Two lines below, the factor applies to the opacity that is already
  // there: 102 * 0.35 = 35.7 gives 36.
  EXPECT_EQ(icons::scale_colour(keep, 0.5f), IM_COL32(0x3f, 0xb9, 0x50, 128));
  EXPECT_EQ(icons::scale_colour(keep, 3), keep);
  EXPECT_EQ(icons::scale_colour(IM_COL32(0x3f, 0xb9, 0x50, 102), 0.35f), IM_COL32(0x3f, 0xb9, 0x50, 36));
  // Nothing visible is left as all zeros, which paints nothing.
  EXPECT_EQ(icons::scale_colour(keep, 0), 0u);
  // 0.255 rounds to an opacity of 0, and then red, green and blue have to be cleared as well.
  // Negative factors and NaN end in the same value.
  EXPECT_EQ(icons::scale_colour(keep, 0.001f), 0u);
  EXPECT_EQ(icons::scale_colour(keep, -1), 0u);
  EXPECT_EQ(icons::scale_colour(keep, std::nanf("")), 0u);
}

// Disabled wins over everything, including the keep and reject colours. Among enabled icons
// hovering turns Undo and Keyboard to the accent, while the keep and reject icons stay as they
// are.
TEST(ButtonIconColour, KeepAndRejectIconsKeepTheirColourAndDisabledIsGrey) {
  struct Case {
    Icon icon;
    bool enabled, hovered;
    ImU32 expected;
  };
  const Case cases[] = {
      {Icon::Undo, true, false, rest},
      {Icon::Undo, true, true, accent},
      {Icon::Keyboard, true, true, accent},
      {Icon::KeepAll, true, false, keep},
      {Icon::KeepAll, true, true, keep},
      {Icon::KeptFolder, true, true, keep},
      {Icon::RejectAll, true, true, reject},
      {Icon::RejectedFolder, true, false, reject},
      {Icon::RejectedFolder, true, true, reject},
      {Icon::OpenFolder, false, false, disabled_grey},
      {Icon::KeepAll, false, true, disabled_grey},
      {Icon::RejectedFolder, false, false, disabled_grey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.icon));
    EXPECT_EQ(icons::button_icon_colour(c.icon, c.enabled, c.hovered), c.expected);
  }
}

// The icon is painted in the keep colour throughout, so that entry is in each glow set; the glow
// adds a fill at 0.35 of its value and an outline at its full value.
TEST(PaintIconButton, GlowFillAndOutlineFollowTheGlowValue) {
  HeadlessImGui gui;
  const ImRect rect({10, 10}, {42, 42});
  const auto paint = [&](float glow) {
    return visible_colours(gui.painted([&](ImDrawList& list) {
      icons::paint_icon_button(list, rect, Icon::KeptFolder, {true, false, false, glow});
    }));
  };
  EXPECT_EQ(paint(0), std::set<ImU32>{keep});
  const auto full = paint(1);
  // At full glow the outline has the same colour as the icon and merges with it in the set, which
  // leaves the fill at opacity 89 as the only addition.
  EXPECT_EQ(full, (std::set<ImU32>{keep, IM_COL32(0x3f, 0xb9, 0x50, 89)}));
  // Half glow separates them: the fill comes to 0.35 * 0.5 * 255 = 44.6, so 45, and the outline to
  // 127.5, so 128.
  EXPECT_EQ(paint(0.5f), (std::set<ImU32>{keep, IM_COL32(0x3f, 0xb9, 0x50, 45), IM_COL32(0x3f, 0xb9, 0x50, 128)}));

  // The painter takes the hover flag as given and fills the background even for a disabled button.
  // It is icon_button that reports no hover while disabled, as the ClicksOnlyWhileEnabled test
  // checks.
  const auto hovered_disabled = visible_colours(gui.painted([&](ImDrawList& list) {
    icons::paint_icon_button(list, rect, Icon::RejectAll, {false, true, false, 0});
  }));
  EXPECT_EQ(hovered_disabled, (std::set<ImU32>{widget_fill, disabled_grey}));
}

// A top-bar button in a frame of its own, with the pointer where the test put it.
struct TopBarButton {
  icons::ButtonResponse response;
  std::set<ImU32> colours;
  ImGuiMouseCursor cursor = ImGuiMouseCursor_Arrow;
  bool tooltip = false;
};

// Plays one whole frame containing just this button. Pointer changes have to be made before the
// call, since ImGui takes in its input at the start of a frame.
TopBarButton run_button(HeadlessImGui& gui, Icon icon, bool enabled, std::string_view tooltip = "Undo (3)###undo") {
  TopBarButton button;
  std::vector<ImDrawVert> vertices;
  gui.frame([&] {
    ImDrawList& list = *ImGui::GetWindowDrawList();
    // Vertices from this index on belong to the button. They are copied inside the frame because
    // ImGui reuses the draw list's buffers for the next one.
    const int first = list.VtxBuffer.Size;
    button.response = icons::icon_button(icon, tooltip, enabled, 0);
    vertices.assign(list.VtxBuffer.begin() + first, list.VtxBuffer.end());
  });
  button.colours = visible_colours(vertices);
  button.cursor = ImGui::GetMouseCursor();
  button.tooltip = HeadlessImGui::tooltip_shown();
  return button;
}

// The frame at rest also tells where the button was laid out; the pointer is then moved to the
// centre of that rectangle.
TEST(IconButton, HoverShowsBackgroundAccentHandAndTooltip) {
  HeadlessImGui gui;
  gui.move_pointer(nowhere);
  const auto at_rest = run_button(gui, Icon::Undo, true);
  EXPECT_EQ(at_rest.response.rect.GetWidth(), 32);
  EXPECT_EQ(at_rest.response.rect.GetHeight(), 32);
  EXPECT_EQ(at_rest.colours, std::set<ImU32>{rest});
  EXPECT_FALSE(at_rest.tooltip);

  gui.move_pointer(at_rest.response.rect.GetCenter());
  const auto hovered = run_button(gui, Icon::Undo, true);
  EXPECT_TRUE(hovered.response.hovered);
  EXPECT_EQ(hovered.colours, (std::set<ImU32>{widget_fill, accent}));
  EXPECT_EQ(hovered.cursor, ImGuiMouseCursor_Hand);
  EXPECT_TRUE(hovered.tooltip);

  // The pointer has not moved, and the new button takes the same place in its frame, so it is
  // hovered at once. It gains the background but keeps its own colour instead of the accent.
  const auto kept = run_button(gui, Icon::KeptFolder, true, "Open kept folder");
  EXPECT_EQ(kept.colours, (std::set<ImU32>{widget_fill, keep}));
}

// A click takes four frames: one to learn the rectangle, one to hover, one with the button down
// and one with it up. The click is reported on release, not on the press.
TEST(IconButton, ClicksOnlyWhileEnabled) {
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    // A new context for each round, so that no press or hover carries over from the enabled button
    // to the disabled one.
    HeadlessImGui gui;
    gui.move_pointer(nowhere);
    const ImVec2 centre = run_button(gui, Icon::RejectAll, enabled).response.rect.GetCenter();
    gui.move_pointer(centre);
    const auto hovered = run_button(gui, Icon::RejectAll, enabled);
    gui.hold_primary(true);
    const auto pressed = run_button(gui, Icon::RejectAll, enabled);
    gui.hold_primary(false);
    const auto released = run_button(gui, Icon::RejectAll, enabled);

    EXPECT_FALSE(pressed.response.clicked);
    EXPECT_EQ(released.response.clicked, enabled);
    EXPECT_EQ(hovered.response.hovered, enabled);
    EXPECT_EQ(hovered.tooltip, enabled);
    EXPECT_EQ(hovered.cursor, enabled ? ImGuiMouseCursor_Hand : ImGuiMouseCursor_Arrow);
    // While disabled even the background is missing under the pointer: the set holds the grey
    // alone.
    EXPECT_EQ(hovered.colours, enabled ? (std::set<ImU32>{widget_fill, reject}) : std::set<ImU32>{disabled_grey});
  }
}

// ImGui hashes a label only from the "###" on, so the count in the visible text may change without
// the button losing its identity, for instance between press and release. Without the marker the
// whole text counts and the ids differ.
TEST(IconButton, IdFollowsTheTooltipUpToTripleHash) {
  HeadlessImGui gui;
  gui.move_pointer(nowhere);
  const auto three = run_button(gui, Icon::Undo, true, "Undo (3)###undo").response.id;
  EXPECT_EQ(run_button(gui, Icon::Undo, true, "Undo (2)###undo").response.id, three);
  EXPECT_NE(run_button(gui, Icon::Undo, true, "Undo (2)").response.id,
            run_button(gui, Icon::Undo, true, "Undo (3)").response.id);
}

// A tile at a fixed place with its expand button in the bottom right corner.
struct TileFrame {
  // Empty when the button was not shown in that frame, so tests assert it before reading through
  // it.
  std::optional<icons::ButtonResponse> response;
  std::vector<ImDrawVert> vertices;
  std::vector<ImVec4> clip_rects;
};

const ImRect tile_rect({100, 100}, {300, 250});
// 28 by 28 points, 6 points in from the right and bottom edges of the tile.
const ImRect button_rect({266, 216}, {294, 244});

// `before` runs inside the frame ahead of the button, for state that needs a current window, such
// as the keyboard focus.
TileFrame run_tile(HeadlessImGui& gui, const std::function<void()>& before = [] {}) {
  TileFrame tile;
  gui.frame([&] {
    before();
    ImDrawList& list = *ImGui::GetWindowDrawList();
    const int first = list.VtxBuffer.Size;
    const int first_command = list.CmdBuffer.Size;
    tile.response = icons::tile_icon_button(tile_rect, button_rect, {"expand", 7}, Icon::Expand);
    tile.vertices.assign(list.VtxBuffer.begin() + first, list.VtxBuffer.end());
    // Starts one command early: ImGui changes the clip rectangle of a last command that is still
    // empty instead of adding another, so the button's vertices may sit in the command that was
    // open before the call. Commands without elements are skipped because their clip rectangle
    // affects nothing.
    for (int i = first_command - 1; i < list.CmdBuffer.Size; ++i)
      if (i >= 0 && list.CmdBuffer[i].ElemCount > 0) tile.clip_rects.push_back(list.CmdBuffer[i].ClipRect);
  });
  return tile;
}

TEST(TileIconButton, PaintedOnlyWhileThePointerIsOverTheTile) {
  HeadlessImGui gui;
  gui.move_pointer(nowhere);
  // A first frame lets ImGui get to know the window; it looks for the hovered window among those
  // it already has when a frame starts.
  run_tile(gui);
  const auto away = run_tile(gui);
  EXPECT_FALSE(away.response.has_value());
  EXPECT_TRUE(away.vertices.empty());

  gui.move_pointer({150, 150});
  const auto over_tile = run_tile(gui);
  ASSERT_TRUE(over_tile.response.has_value());
  // Over the tile but not over the button: the button appears on its plate with the icon in the
  // colour at rest.
  EXPECT_FALSE(over_tile.response->hovered);
  EXPECT_EQ(visible_colours(over_tile.vertices), (std::set<ImU32>{plate, rest}));
  // Painted clipped to the button.
  ASSERT_FALSE(over_tile.clip_rects.empty());
  for (const ImVec4& clip : over_tile.clip_rects) {
    // ImGui stores a clip rectangle as left, top, right, bottom, so x is the left edge and w the
    // bottom one.
    EXPECT_EQ(clip.x, button_rect.Min.x);
    EXPECT_EQ(clip.w, button_rect.Max.y);
  }

  gui.move_pointer(button_rect.GetCenter());
  const auto hovered = run_tile(gui);
  ASSERT_TRUE(hovered.response.has_value());
  EXPECT_TRUE(hovered.response->hovered);
  EXPECT_EQ(visible_colours(hovered.vertices), (std::set<ImU32>{plate, accent}));
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
  gui.hold_primary(true);
  // The press needs a frame of its own, or ImGui would never see the button down and the release
  // would not count as a click.
  run_tile(gui);
  gui.hold_primary(false);
  const auto released = run_tile(gui);
  ASSERT_TRUE(released.response.has_value());
  EXPECT_TRUE(released.response->clicked);
}

TEST(TileIconButton, KeyboardFocusShowsItWithoutThePointer) {
  HeadlessImGui gui;
  gui.move_pointer(button_rect.GetCenter());
  run_tile(gui);
  // The button is hidden without a pointer or focus, so it is hovered once to learn its id.
  // value() throws if it was not shown.
  const ImGuiID id = run_tile(gui).response.value().id;
  gui.move_pointer(nowhere);
  // The focus is set ahead of the button in the same frame, and the highlight is enabled because
  // ImGui otherwise hides the keyboard focus. The icon stays in its colour at rest, as focus is
  // not hover.
  const auto focused = run_tile(gui, [id] {
    ImGui::SetFocusID(id, ImGui::GetCurrentWindow());
    GImGui->NavDisableHighlight = false;
  });
  ASSERT_TRUE(focused.response.has_value());
  EXPECT_EQ(visible_colours(focused.vertices), (std::set<ImU32>{plate, rest}));
}

// Unlike the tile's button this one takes no tile rectangle and returns a plain response, so it is
// there even with the pointer far away.
TEST(OverlayIconButton, AlwaysPaintedAndClickable) {
  HeadlessImGui gui;
  const ImRect rect({500, 400}, {528, 428});
  const auto run = [&] {
    icons::ButtonResponse response;
    std::vector<ImDrawVert> vertices;
    gui.frame([&] {
      ImDrawList& list = *ImGui::GetWindowDrawList();
      const int first = list.VtxBuffer.Size;
      response = icons::overlay_icon_button(rect, {"collapse", 7}, Icon::Collapse);
      vertices.assign(list.VtxBuffer.begin() + first, list.VtxBuffer.end());
    });
    return std::pair{response, visible_colours(vertices)};
  };
  gui.move_pointer(nowhere);
  run();
  EXPECT_EQ(run().second, (std::set<ImU32>{plate, rest}));
  gui.move_pointer(rect.GetCenter());
  EXPECT_EQ(run().second, (std::set<ImU32>{plate, accent}));
  gui.hold_primary(true);
  EXPECT_FALSE(run().first.clicked);
  gui.hold_primary(false);
  EXPECT_TRUE(run().first.clicked);
}

}  // namespace
