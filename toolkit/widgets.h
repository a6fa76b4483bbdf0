#pragma once
// Widgets ImGui lacks, drawn with its draw lists. GUI thread, inside a frame (between the host's
// NewFrame and Render, that is inside App::update).
#include "toolkit/toolkit.h"

#include <imgui.h>

#include <string_view>

namespace toolkit {

// A turning arc of `size` points at the cursor, placed like any other item. Keeps frames coming
// while it is submitted.
void spinner(Context& context, float size, ImU32 colour);

// Scrolls the current window (a scroll area: a child window or a window with a scroll bar) to
// `target_y` over a short animation. Call once to start or retarget; call
// advance_scroll_animation in that window every frame.
void animate_scroll_to(Context& context, float target_y);
// Moves the current window's scroll along its animation; true while it is still moving (and then
// asks for the next frame).
bool advance_scroll_animation(Context& context);
// Ends the current window's scroll animation where it is, for a scroll set by other means.
void stop_scroll_animation();

// ImGui::Separator's line in its place and with its room, drawn crisp (add_crisp_line).
void separator();

// A dialog window centred over a backdrop of `backdrop` that covers the screen and takes every
// pointer event, so nothing behind it reacts. begin_modal always opens the dialog; call
// end_modal afterwards. Keep calling both while the dialog shows; stop calling to close it.
void begin_modal(std::string_view id, ImU32 backdrop);
void end_modal();

// Corners and edge middles of the screen.
enum class Anchor : std::uint8_t { left_top, centre_top, right_top, left_centre, centre, right_centre, left_bottom, centre_bottom, right_bottom };

// A borderless area sized to its contents, placed so that its `anchor` point lies at the
// screen's `anchor` point moved by `offset` (points). Always call end_anchored_area.
void begin_anchored_area(std::string_view id, Anchor anchor, ImVec2 offset);
void end_anchored_area();

// Shows `text` as a tooltip while the pointer is over [min, max] in the current window and no
// other window covers it. Returns whether it showed.
bool tooltip_on_rect(ImVec2 min, ImVec2 max, std::string_view text);
// The same for richer contents: when true, submit them and call ImGui::EndTooltip().
bool begin_tooltip_on_rect(ImVec2 min, ImVec2 max);

}  // namespace toolkit
