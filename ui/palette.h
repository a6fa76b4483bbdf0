#pragma once
// The colours every panel shares (straight-alpha ImU32, opaque), the window's clear colour, and
// the forms that the theme, the translucent fills and the host take them in.
#include <imgui.h>

#include <cstdint>

namespace palette {

inline constexpr ImU32 text = IM_COL32(0xe6, 0xed, 0xf3, 0xff);
inline constexpr ImU32 weak_text = IM_COL32(0x8b, 0x98, 0xa5, 0xff);  // also disabled icons, secondary labels
inline constexpr ImU32 accent = IM_COL32(0x58, 0xa6, 0xff, 0xff);     // hover, selection, current tile, notices
inline constexpr ImU32 widget_fill = IM_COL32(0x1c, 0x23, 0x2c, 0xff);
inline constexpr ImU32 border = IM_COL32(0x28, 0x30, 0x39, 0xff);     // also separator lines
inline constexpr ImU32 keep = IM_COL32(0x3f, 0xb9, 0x50, 0xff);
inline constexpr ImU32 reject = IM_COL32(0xf8, 0x51, 0x49, 0xff);     // also error text
inline constexpr ImU32 warning = IM_COL32(0xd2, 0x99, 0x22, 0xff);
inline constexpr ImU32 background_darkest = IM_COL32(0x0d, 0x11, 0x17, 0xff);
inline constexpr ImU32 background_dark = IM_COL32(0x16, 0x1b, 0x22, 0xff);

// What the window is cleared to below the panels: premultiplied, as the GL surface blends it.
inline constexpr ImU32 window_clear = IM_COL32(0x08, 0x08, 0x08, 0xb4);

// The same colour with another alpha.
constexpr ImU32 with_alpha(ImU32 colour, std::uint8_t alpha) {
  return (colour & ~ImU32{IM_COL32_A_MASK}) | (ImU32{alpha} << IM_COL32_A_SHIFT);
}

// The colour as ImGui and GL hold it: each channel's byte, alpha's too, over 255.
inline ImVec4 float_colour(ImU32 colour) {
  auto channel = [colour](int shift) { return static_cast<float>((colour >> shift) & 0xffu) / 255.0f; };
  return {channel(IM_COL32_R_SHIFT), channel(IM_COL32_G_SHIFT), channel(IM_COL32_B_SHIFT), channel(IM_COL32_A_SHIFT)};
}

// The opaque colour as ImGui's style holds it.
inline ImVec4 style_colour(ImU32 colour) {
  ImVec4 style = float_colour(colour);
  style.w = 1.0f;
  return style;
}

}  // namespace palette
