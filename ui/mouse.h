#pragma once
// The computer-mouse pictogram that shows which button keeps and which rejects.
// GUI thread only, inside a frame; nothing is kept between frames.
#include <imgui.h>
#include <imgui_internal.h>

namespace mouse {

// Paints the mouse stretched over the rectangle (each axis on its own, no
// letterboxing): the keep button is the left one, or the right one when swapped.
void paint_mouse(ImDrawList& painter, const ImRect& rect, bool swapped);

// Appends ten points of the cubic Bezier curve that starts at the outline's last
// point (so the outline must not be empty); the tenth is exactly end.
void flatten_curve(ImVector<ImVec2>& outline, ImVec2 control1, ImVec2 control2, ImVec2 end);

}  // namespace mouse
