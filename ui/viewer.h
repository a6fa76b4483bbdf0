#pragma once
// The full-screen single-photo view: the current photo fitted to the area or at 100% (one photo
// pixel on one physical pixel, draggable), its two overlay buttons, keep and reject clicks in the
// fit view, and the preloading of the two neighbours.
//
// GUI thread only, inside a frame. The viewer keeps nothing between frames: zoom, pan and the
// selection live in the App.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/photo.h"
#include "toolkit/toolkit.h"

namespace launch {
class App;
}

namespace viewer {

inline constexpr const char* loading_text = "Loading full resolution…";
inline constexpr const char* jpeg_note_text = "JPEG preview · RAW native resolution unavailable";
inline constexpr float message_font_size = 16.0f;
inline constexpr float note_font_size = 14.0f;
inline constexpr float note_offset = 12.0f;
inline constexpr float button_side = 28.0f;
inline constexpr float button_inset = 6.0f;
inline constexpr float button_gap = 6.0f;

// The viewer step of the gallery frame, over the whole room left below the top bar.
void show_viewer(launch::App& app, toolkit::Context& context);

// Photos first ..= last of the list; an end past the list is cut to it.
std::span<const catalog::Photo> photo_range(std::span<const catalog::Photo> photos, std::size_t first,
                                            std::size_t last);
// The ids of the photos in list order: the payload of a Decide command.
std::vector<std::uint64_t> collect_photo_ids(std::span<const catalog::Photo> photos);

// The on-screen size in points of a texture of `pixels` turned by `quarter_turns`: at native
// resolution one pixel per physical pixel, else fitted into `area` (enlarged when smaller).
ImVec2 picture_size(ImVec2 pixels, std::uint8_t quarter_turns, bool native, ImVec2 area, float pixels_per_point);

// The pan kept within the amount by which the picture overhangs the area, per axis.
ImVec2 clamp_pan(ImVec2 pan, ImVec2 picture, ImVec2 area);

// The collapse button in the bottom right corner, the rotate button in the bottom left when it
// leaves the gap between them.
struct OverlayButtons {
  ImRect collapse;
  std::optional<ImRect> rotate;
};
OverlayButtons overlay_buttons(const ImRect& area);

}  // namespace viewer
