#pragma once
// Painted icons and the icon buttons built on them. Every icon is a small vector
// drawing made each frame from constants with the draw list's primitives; the
// program ships no icon images.
//
// GUI thread only, inside a frame (between NewFrame and Render). Nothing is kept
// between frames. Colours are straight-alpha ImU32 values (IM_COL32), the form
// the renderer blends.
#include <cstdint>
#include <optional>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

namespace icons {

enum class Icon : std::uint8_t {
  OpenFolder = 0,       // folder with a flap line
  SourceFolder = 1,     // folder with an arrow to the upper right
  Undo = 2,             // hooked arrow pointing left
  Rotate = 3,           // circular arrow around a small photo
  Fit = 4,              // magnifier with a plus
  SmallThumbnails = 5,  // small square
  LargeThumbnails = 6,  // large square
  OldestFirst = 7,      // arrow down beside three bars
  NewestFirst = 8,      // arrow up beside three bars
  Keyboard = 9,         // keyboard with keys and space bar
  KeepAll = 10,         // three rows of check mark and line
  RejectAll = 11,       // three rows of cross and line
  KeptFolder = 12,      // folder with a check mark
  RejectedFolder = 13,  // folder with a cross
  ActualSize = 14,      // magnifier with a minus
  Expand = 15,          // four corners pointing outward
  Collapse = 16,        // four corners pointing inward
};

// Paints the icon centred in the rectangle at its fixed size (it reaches at most
// 11 points from the centre across and 10 up or down, plus half a stroke), so a
// smaller rectangle is overflowed, not shrunk into. A colour with zero alpha
// paints nothing.
void paint_icon(ImDrawList& painter, const ImRect& rect, Icon icon, ImU32 colour);

// Fills a rectangle whose corner radius is clamped to half its shorter side.
void fill_rounded_rect(ImDrawList& painter, const ImRect& rect, float radius, ImU32 colour);

// Multiplies the colour's opacity by k (clamped to 0 ... 1), rounding the alpha
// byte half up. A colour whose alpha becomes 0 comes back as 0 in all four bytes.
ImU32 scale_colour(ImU32 colour, float k);

// The icon colour of a top-bar button: green or red for the keep and reject
// icons, the accent while hovered, text colour at rest; the disabled grey at 40%
// opacity for every icon while disabled.
ImU32 button_icon_colour(Icon icon, bool enabled, bool hovered);

struct IconButtonLook {
  bool enabled = true;
  bool hovered = false;
  bool focused = false;  // has visible keyboard focus
  float glow = 0;        // 0 (none) to 1
};

// The paint step of icon_button: hover/focus background, glow, icon.
void paint_icon_button(ImDrawList& painter, const ImRect& rect, Icon icon, const IconButtonLook& look);

// What a button reports to its caller, valid for the frame that drew it.
struct ButtonResponse {
  ImGuiID id = 0;
  ImRect rect;
  bool clicked = false;  // primary click or keyboard activation
  bool hovered = false;
};

// A 32 x 32 point top-bar button at the layout cursor of the current window.
// The widget id comes from the tooltip text under the ID stack, with the usual
// label rules: text from "##" on is not shown, and "###name" keeps the id stable
// while the shown text changes (a tooltip with a count, a toggle). The tooltip
// shows only while the button is enabled and hovered. glow is 0 to 1.
ButtonResponse icon_button(Icon icon, std::string_view tooltip, bool enabled, float glow);

// A per-photo widget identity: a fixed text such as "expand" and the photo's id,
// combined with the current ID stack.
struct IdSource {
  std::string_view text;
  std::uint64_t number = 0;
};

// A button over a grid tile, placed by the caller at rect. It is painted and
// returned only while the pointer is over the tile (tile clipped to the current
// clip rectangle, in the current window, not covered by another window) or the
// button has visible keyboard focus; otherwise nothing is returned and nothing
// painted. The tile's own widget, submitted before, must call
// ImGui::SetItemAllowOverlap() (and use ImGuiButtonFlags_AllowItemOverlap) so
// the button can take the hover from it.
std::optional<ButtonResponse> tile_icon_button(const ImRect& tile, const ImRect& rect, IdSource id_source,
                                               Icon icon);

// A button painted over the viewer at rect: always painted and returned.
ButtonResponse overlay_icon_button(const ImRect& rect, IdSource id_source, Icon icon);

}  // namespace icons
