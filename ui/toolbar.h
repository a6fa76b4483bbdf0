#pragma once
// The top bar: the folder buttons on the left; from the right edge inward the
// shortcut editor, the batch decisions, the mouse pictogram, the viewer's zoom or
// the grid's size controls and sort toggle, undo, the busy spinner or the photo
// counter, and the folder's title in what is left.
//
// GUI thread only, inside the frame (the gallery frame calls it). It keeps nothing
// between frames: every change goes straight into the App.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "toolkit/toolkit.h"
#include "ui/icons.h"

namespace launch {
class App;
}

namespace toolbar {

using Clock = std::chrono::steady_clock;

inline constexpr float bar_height = 32.0f;
inline constexpr float item_spacing = 6.0f;
inline constexpr float separator_room = 6.0f;
inline constexpr float slider_width = 90.0f;
inline const ImVec2 size_icon_cell{16.0f, 24.0f};
inline constexpr float min_title_width = 12.0f;
// Over the slider the wheel works in points; one toolkit wheel unit is five lines of text.
inline constexpr float points_per_wheel_unit = 5.0f * toolkit::proportional_font_size;
inline constexpr float slider_wheel_factor = 0.002f;

// The whole bar, one row of bar_height at the layout cursor, as wide as the space
// left in the window. `slow`: a command has been in flight for 300 ms or more;
// `now`: the frame's time for the decision glow and the swap notice.
void show_top_bar(launch::App& app, toolkit::Context& context, bool slow, Clock::time_point now);

// The right group, placed from the right edge of `area` leftwards; the folder title
// takes what remains of it. Writes the self-test's click targets when one runs.
void top_bar_contents(launch::App& app, toolkit::Context& context, bool slow, Clock::time_point now,
                      const ImRect& area);

// The logarithmic slider over the thumbnail size (100 to 2400) at the layout
// cursor; the wheel over it resizes too and is kept from everything else.
void thumbnail_size_slider(float& thumbnail_size);

// A 16 x 24 hover-only cell with the icon and the size hint as its tooltip.
void thumbnail_size_icon(icons::Icon icon);

// The decision glow of the kept and rejected folder buttons at `now`.
struct FolderGlow {
  float kept = 0.0f;
  float rejected = 0.0f;
};
FolderGlow folder_glow(bool reject, std::optional<Clock::time_point> decided_at, Clock::time_point now);

// "7", "99", and "99+" from 100 steps; empty for 0 (no badge).
std::string undo_badge_text(std::uint64_t depth);

// "3 / 12" in the viewer (never past the count, "0 / 0" without photos), else
// "1 pic" or "12 pics".
std::string counter_text(std::uint64_t current_index, std::size_t count, bool viewer_open);

// The folder's last component as text, invalid UTF-8 replaced; empty for a root;
// "Open a photo folder" without a folder.
std::string folder_title(const std::optional<std::string>& folder);

// The pictogram's two legends for a setting: left button first.
struct MouseLegends {
  const char* left;
  const char* right;
};
MouseLegends mouse_legends(bool swapped);

// The notice after a swap, naming the new assignment.
std::string swap_notice_text(bool swapped);

}  // namespace toolbar
