// Painted icons and the icon buttons built on them.
//
// Index of this file:
// - Colours and shape helpers
// - Icon drawings
// - Colour rules
// - Top-bar icon button
// - Tile and overlay buttons
#include "ui/icons.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <initializer_list>

#include "toolkit/painter.h"
#include "ui/palette.h"

namespace icons {

//-----------------------------------------------------------------------------
// Colours and shape helpers
//-----------------------------------------------------------------------------

namespace {

constexpr ImU32 rest_colour = palette::text;
constexpr ImU32 hover_colour = palette::accent;
constexpr ImU32 keep_colour = palette::keep;
constexpr ImU32 reject_colour = palette::reject;
constexpr ImU32 disabled_colour = palette::weak_text;
constexpr ImU32 button_background = palette::widget_fill;
constexpr ImU32 plate_colour = IM_COL32(0x00, 0x00, 0x00, 220);

constexpr float default_width = 1.5f;
constexpr float button_side = 32;
constexpr float button_rounding = 6;
constexpr float plate_rounding = 7;

ImVec2 offset(ImVec2 point, ImVec2 by) { return {point.x + by.x, point.y + by.y}; }

// A rounded rectangle as a clockwise path. The radius is clamped to half the
// shorter side (the draw list's own PathRect takes another point off, which
// squares the small corners the icons need).
void path_rounded_rect(ImDrawList& painter, ImVec2 min, ImVec2 max, float radius) {
  radius = std::min(radius, std::min(max.x - min.x, max.y - min.y) * 0.5f);
  if (radius <= 0) {
    painter.PathLineTo(min);
    painter.PathLineTo({max.x, min.y});
    painter.PathLineTo(max);
    painter.PathLineTo({min.x, max.y});
    return;
  }
  painter.PathArcToFast({min.x + radius, min.y + radius}, radius, 6, 9);
  painter.PathArcToFast({max.x - radius, min.y + radius}, radius, 9, 12);
  painter.PathArcToFast({max.x - radius, max.y - radius}, radius, 0, 3);
  painter.PathArcToFast({min.x + radius, max.y - radius}, radius, 3, 6);
}

}  // namespace

void fill_rounded_rect(ImDrawList& painter, const ImRect& rect, float radius, ImU32 colour) {
  path_rounded_rect(painter, rect.Min, rect.Max, radius);
  painter.PathFillConvex(colour);
}

namespace {

// The stroke lies inside the rectangle's edge: its outer side has the given radius.
void stroke_rounded_rect_inside(ImDrawList& painter, ImVec2 min, ImVec2 max, float radius, float width,
                                ImU32 colour) {
  const float inset = width * 0.5f;
  path_rounded_rect(painter, {min.x + inset, min.y + inset}, {max.x - inset, max.y - inset},
                    std::max(radius - inset, 0.0f));
  painter.PathStroke(colour, ImDrawFlags_Closed, width);
}

// Shapes in one colour, with coordinates relative to the icon's centre.
struct Pen {
  ImDrawList& painter;
  ImVec2 centre;
  ImU32 colour;

  void polyline(std::initializer_list<ImVec2> points, float width = default_width) const {
    for (const ImVec2 point : points) painter.PathLineTo(offset(centre, point));
    painter.PathStroke(colour, ImDrawFlags_None, width);
  }
  // The draw list's AddLine nudges both ends by half a pixel; a two-point
  // polyline keeps the exact coordinates.
  void line(ImVec2 from, ImVec2 to, float width = default_width) const { polyline({from, to}, width); }
  // Fixed segment counts: the draw list picks them from the size in points,
  // which leaves small circles visibly polygonal at two pixels per point.
  void circle(ImVec2 at, float radius, float width) const {
    painter.AddCircle(offset(centre, at), radius, colour, 32, width);
  }
  void dot(ImVec2 at, float radius) const { painter.AddCircleFilled(offset(centre, at), radius, colour, 8); }
  void rect_inside(ImVec2 min, ImVec2 max, float radius, float width) const {
    stroke_rounded_rect_inside(painter, offset(centre, min), offset(centre, max), radius, width, colour);
  }
  void rect_centred(ImVec2 min, ImVec2 max, float radius, float width) const {
    path_rounded_rect(painter, offset(centre, min), offset(centre, max), radius);
    painter.PathStroke(colour, ImDrawFlags_Closed, width);
  }
};

//-----------------------------------------------------------------------------
// Icon drawings
//-----------------------------------------------------------------------------

void folder_outline(const Pen& pen) {
  pen.polyline({{-9, -7}, {-3, -7}, {0, -4}, {9, -4}, {9, 7}, {-9, 7}, {-9, -7}});
}

void rotate_arrow(const Pen& pen) {
  // 40 points from -0.55 down to -5.55 radians: open at the upper right, where
  // the arrow head sits.
  for (int i = 0; i < 40; ++i) {
    const float angle = -0.55f - 5.0f * static_cast<float>(i) / 39.0f;
    pen.painter.PathLineTo(offset(pen.centre, {9 * std::cos(angle), 9 * std::sin(angle)}));
  }
  pen.painter.PathStroke(pen.colour, ImDrawFlags_None, 1.8f);
  pen.polyline({{7.7f, -10}, {7.7f, -4.7f}, {2.4f, -4.7f}});
  pen.rect_centred({-4.5f, -3.5f}, {4.5f, 3.5f}, 1, 1.3f);
  pen.polyline({{-3, 2}, {-0.5f, -0.5f}, {1, 1}, {3, -1}}, 1.1f);
}

void magnifier(const Pen& pen, bool plus) {
  pen.circle({-3, -3}, 7, 2);
  pen.line({2, 2}, {10, 10}, 3);
  pen.line({-6.5f, -3}, {0.5f, -3});
  if (plus) pen.line({-3, -6.5f}, {-3, 0.5f});
}

void sort_bars(const Pen& pen) {
  pen.line({0, -6}, {4, -6});
  pen.line({0, 0}, {6, 0});
  pen.line({0, 6}, {8, 6});
}

void keyboard(const Pen& pen) {
  pen.rect_inside({-11, -8}, {11, 8}, 3, default_width);
  for (const float x : {-6.0f, -2.0f, 2.0f, 6.0f}) {
    pen.dot({x, -3}, 0.8f);
    pen.dot({x, 1}, 0.8f);
  }
  pen.line({-5, 5}, {5, 5});
}

constexpr float row_ys[] = {-7, 0, 7};

void keep_rows(const Pen& pen) {
  for (const float y : row_ys) {
    pen.line({0, y}, {10, y});
    pen.polyline({{-10, y}, {-7, y + 2}, {-3, y - 2}});
  }
}

void reject_rows(const Pen& pen) {
  for (const float y : row_ys) {
    pen.line({0, y}, {10, y});
    pen.line({-9, y - 2}, {-5, y + 2});
    pen.line({-9, y + 2}, {-5, y - 2});
  }
}

}  // namespace

void paint_icon(ImDrawList& painter, const ImRect& rect, Icon icon, ImU32 colour) {
  if ((colour & IM_COL32_A_MASK) == 0) return;
  // The drawings lie on whole points around the centre: a centre where the usual stroke covers
  // whole pixels keeps their straight lines crisp.
  const toolkit::PixelFringe fringe(painter);
  const Pen pen{painter, toolkit::crisp_stroke_point(rect.GetCenter(), default_width), colour};
  switch (icon) {
    case Icon::OpenFolder:
      folder_outline(pen);
      pen.line({-8, -1}, {8, -1});
      return;
    case Icon::SourceFolder:
      folder_outline(pen);
      pen.line({-4, 4}, {4, -1});
      pen.polyline({{0, -1}, {4, -1}, {4, 3}});
      return;
    case Icon::KeptFolder:
      folder_outline(pen);
      pen.polyline({{-4, 2}, {-1, 5}, {5, -1}});
      return;
    case Icon::RejectedFolder:
      folder_outline(pen);
      pen.line({-3, 0}, {3, 5});
      pen.line({-3, 5}, {3, 0});
      return;
    case Icon::Undo:
      pen.polyline({{-4, -7}, {-9, -2}, {-4, 3}});
      pen.polyline({{-9, -2}, {3, -2}, {7, 1}, {7, 5}, {4, 8}, {-1, 8}});
      return;
    case Icon::Rotate:
      rotate_arrow(pen);
      return;
    case Icon::Fit:
      magnifier(pen, true);
      return;
    case Icon::ActualSize:
      magnifier(pen, false);
      return;
    case Icon::SmallThumbnails:
      pen.rect_inside({-3.5f, -3.5f}, {3.5f, 3.5f}, 1, default_width);
      return;
    case Icon::LargeThumbnails:
      pen.rect_inside({-7, -7}, {7, 7}, 1, default_width);
      return;
    case Icon::OldestFirst:
      pen.line({-6, -8}, {-6, 8});
      pen.polyline({{-9, 4}, {-6, 8}, {-3, 4}});
      sort_bars(pen);
      return;
    case Icon::NewestFirst:
      pen.line({-6, 8}, {-6, -8});
      pen.polyline({{-9, -4}, {-6, -8}, {-3, -4}});
      sort_bars(pen);
      return;
    case Icon::Keyboard:
      keyboard(pen);
      return;
    case Icon::KeepAll:
      keep_rows(pen);
      return;
    case Icon::RejectAll:
      reject_rows(pen);
      return;
    case Icon::Expand:
      pen.polyline({{-2, -7}, {-7, -7}, {-7, -2}});
      pen.polyline({{2, -7}, {7, -7}, {7, -2}});
      pen.polyline({{2, 7}, {7, 7}, {7, 2}});
      pen.polyline({{-2, 7}, {-7, 7}, {-7, 2}});
      return;
    case Icon::Collapse:
      pen.polyline({{-7, -2}, {-2, -2}, {-2, -7}});
      pen.polyline({{7, -2}, {2, -2}, {2, -7}});
      pen.polyline({{7, 2}, {2, 2}, {2, 7}});
      pen.polyline({{-7, 2}, {-2, 2}, {-2, 7}});
      return;
  }
}

//-----------------------------------------------------------------------------
// Colour rules
//-----------------------------------------------------------------------------

// With straight alpha, scaling all four bytes of a premultiplied colour by k is
// the same visible colour as scaling the alpha alone.
ImU32 scale_colour(ImU32 colour, float k) {
  if (!(k > 0)) return 0;  // also NaN
  k = std::min(k, 1.0f);
  const auto alpha = static_cast<float>((colour & IM_COL32_A_MASK) >> IM_COL32_A_SHIFT);
  const auto scaled = static_cast<ImU32>(std::clamp(alpha * k + 0.5f, 0.0f, 255.0f));
  if (scaled == 0) return 0;
  return (colour & ~IM_COL32_A_MASK) | (scaled << IM_COL32_A_SHIFT);
}

ImU32 button_icon_colour(Icon icon, bool enabled, bool hovered) {
  if (!enabled) return scale_colour(disabled_colour, 0.4f);
  if (icon == Icon::KeepAll || icon == Icon::KeptFolder) return keep_colour;
  if (icon == Icon::RejectAll || icon == Icon::RejectedFolder) return reject_colour;
  return hovered ? hover_colour : rest_colour;
}

//-----------------------------------------------------------------------------
// Top-bar icon button
//-----------------------------------------------------------------------------

namespace {

// Disables the widgets of one button only.
class DisabledScope {
 public:
  explicit DisabledScope(bool disabled) : disabled_(disabled) {
    if (disabled_) ImGui::BeginDisabled();
  }
  ~DisabledScope() {
    if (disabled_) ImGui::EndDisabled();
  }
  DisabledScope(const DisabledScope&) = delete;
  DisabledScope& operator=(const DisabledScope&) = delete;

 private:
  bool disabled_;
};

// Keyboard focus that the user can see: the navigation cursor is on the widget
// and has not been hidden by mouse use.
bool has_visible_focus(ImGuiID id) {
  const ImGuiContext& context = *GImGui;
  return context.NavId == id && !context.NavDisableHighlight;
}

// Submits the widget, sensing primary clicks (which also makes it focusable).
// False when the item is clipped away.
bool add_button(const ImRect& rect, ImGuiID id, ButtonResponse& response) {
  response.id = id;
  response.rect = rect;
  // ImGui 1.86 keeps a held widget only when its id came through GetID; these are hashed by
  // hand, so a press released in a later frame would be dropped.
  ImGui::KeepAliveID(id);
  if (!ImGui::ItemAdd(rect, id)) return false;
  bool held = false;
  response.clicked = ImGui::ButtonBehavior(rect, id, &response.hovered, &held);
  return true;
}

}  // namespace

void paint_icon_button(ImDrawList& painter, const ImRect& rect, Icon icon, const IconButtonLook& look) {
  if (look.hovered || look.focused) fill_rounded_rect(painter, rect, button_rounding, button_background);
  const ImU32 colour = button_icon_colour(icon, look.enabled, look.hovered);
  if (look.glow > 0) {
    fill_rounded_rect(painter, rect, button_rounding, scale_colour(colour, 0.35f * look.glow));
    stroke_rounded_rect_inside(painter, rect.Min, rect.Max, button_rounding, 1.0f,
                               scale_colour(colour, look.glow));
  }
  paint_icon(painter, rect, icon, colour);
}

ButtonResponse icon_button(Icon icon, std::string_view tooltip, bool enabled, float glow) {
  assert(!tooltip.empty() && "an icon button needs its tooltip: it names the button");
  ButtonResponse response;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return response;

  const DisabledScope disabled(!enabled);
  const char* text_end = tooltip.data() + tooltip.size();
  const ImGuiID id = window->GetID(tooltip.data(), text_end);
  const ImVec2 at = window->DC.CursorPos;
  const ImRect rect(at, {at.x + button_side, at.y + button_side});
  ImGui::ItemSize(rect.GetSize());
  if (!add_button(rect, id, response)) return response;

  const IconButtonLook look{enabled, response.hovered, enabled && has_visible_focus(id), glow};
  paint_icon_button(*window->DrawList, rect, icon, look);
  ImGui::RenderNavHighlight(rect, id);
  if (!response.hovered) return response;

  ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  const char* shown_end = ImGui::FindRenderedTextEnd(tooltip.data(), text_end);
  if (enabled && shown_end != tooltip.data())
    ImGui::SetTooltip("%.*s", static_cast<int>(shown_end - tooltip.data()), tooltip.data());
  return response;
}

//-----------------------------------------------------------------------------
// Tile and overlay buttons
//-----------------------------------------------------------------------------

namespace {

ImGuiID widget_id(const ImGuiWindow& window, IdSource source) {
  const ImGuiID text_id = ImHashData(source.text.data(), source.text.size(), window.IDStack.back());
  return ImHashData(&source.number, sizeof source.number, text_id);
}

// The tile's rectangle within the clip rectangle holds the pointer, and no
// other window lies over this one there. A widget held down elsewhere in the
// window does not hide the buttons.
bool pointer_over_tile(const ImRect& tile) {
  return ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
         ImGui::IsMouseHoveringRect(tile.Min, tile.Max, true);
}

void paint_plate_button(ImDrawList& painter, const ImRect& rect, Icon icon, bool hovered) {
  fill_rounded_rect(painter, rect, plate_rounding, plate_colour);
  paint_icon(painter, rect, icon, hovered ? hover_colour : rest_colour);
}

}  // namespace

std::optional<ButtonResponse> tile_icon_button(const ImRect& tile, const ImRect& rect, IdSource id_source,
                                               Icon icon) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return std::nullopt;
  ButtonResponse response;
  if (!add_button(rect, widget_id(*window, id_source), response)) return std::nullopt;
  if (!pointer_over_tile(tile) && !has_visible_focus(response.id)) return std::nullopt;

  // Clipped to the button, so an icon larger than a small button stays on it.
  ImDrawList& painter = *window->DrawList;
  painter.PushClipRect(rect.Min, rect.Max, true);
  paint_plate_button(painter, rect, icon, response.hovered);
  painter.PopClipRect();
  if (response.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return response;
}

ButtonResponse overlay_icon_button(const ImRect& rect, IdSource id_source, Icon icon) {
  ButtonResponse response;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return response;
  if (!add_button(rect, widget_id(*window, id_source), response)) return response;
  paint_plate_button(*window->DrawList, rect, icon, response.hovered);
  if (response.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return response;
}

}  // namespace icons
