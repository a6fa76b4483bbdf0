// The computer-mouse pictogram: three outlines of cubic Bezier curves in a
// design box of 34 x 46 units, flattened and stretched each time it is painted.
#include "ui/mouse.h"

#include <algorithm>
#include <cassert>

#include "ui/icons.h"
#include "ui/palette.h"

namespace mouse {

namespace {

constexpr ImU32 body_colour = palette::widget_fill;
constexpr ImU32 outline_colour = palette::weak_text;
constexpr ImU32 keep_colour = palette::keep;
constexpr ImU32 reject_colour = palette::reject;
constexpr ImU32 wheel_colour = palette::warning;
constexpr ImU32 centre_line_colour = palette::border;
constexpr float stroke_width = 0.7f;
constexpr float design_width = 34;
constexpr float design_height = 46;

struct Curve {
  ImVec2 control1, control2, end;
};

const ImVec2 body_start{17, 1};
const Curve body_curves[] = {
    {{8, 1}, {2, 6}, {2, 14}},     {{1, 19}, {1, 23}, {1, 29}},     {{1, 40}, {8, 45}, {17, 45}},
    {{26, 45}, {33, 40}, {33, 29}}, {{33, 23}, {33, 19}, {32, 14}}, {{32, 6}, {26, 1}, {17, 1}},
};

// The left button; the right one is its mirror image. The closing edge runs
// straight up the middle.
const ImVec2 button_start{15.5f, 3};
const Curve button_curves[] = {
    {{8, 3}, {4, 7}, {4, 14}},
    {{3.5f, 17}, {3, 19}, {3, 21}},
    {{6, 23}, {12, 24}, {15.5f, 23}},
};

// Places design units on the target rectangle, each axis stretched on its own.
struct Placement {
  ImRect rect;

  ImVec2 operator()(ImVec2 design) const {
    return {rect.Min.x + design.x * rect.GetWidth() / design_width,
            rect.Min.y + design.y * rect.GetHeight() / design_height};
  }
};

void flatten_outline(ImVector<ImVec2>& outline, ImVec2 start, const Curve* curves, std::size_t count) {
  outline.push_back(start);
  for (std::size_t i = 0; i < count; ++i)
    flatten_curve(outline, curves[i].control1, curves[i].control2, curves[i].end);
}

// Twice the signed area; positive for a clockwise path on the y-down screen.
float signed_area(const ImVector<ImVec2>& path) {
  float sum = 0;
  for (int i = 0, j = path.Size - 1; i < path.Size; j = i++) sum += path[j].x * path[i].y - path[i].x * path[j].y;
  return sum;
}

// Fills and strokes the closed path held in the painter's path buffer, then
// empties it. A last point that repeats the first is left out: the draw list
// closes the path itself and would draw a spike at a zero-length edge. It
// antialiases the edge of clockwise fills only.
void paint_closed_path(ImDrawList& painter, ImU32 fill, ImU32 stroke) {
  ImVector<ImVec2>& path = painter._Path;
  if (path.Size > 1 && path.back().x == path[0].x && path.back().y == path[0].y) path.pop_back();
  if (signed_area(path) < 0) std::reverse(path.begin(), path.end());
  painter.AddConvexPolyFilled(path.Data, path.Size, fill);
  painter.AddPolyline(path.Data, path.Size, stroke, ImDrawFlags_Closed, stroke_width);
  path.resize(0);
}

// The button outline in the painter's path buffer, which is reused from frame to
// frame, so painting the pictogram allocates nothing once warmed up.
void paint_button(ImDrawList& painter, const Placement& place, bool mirrored, ImU32 colour) {
  ImVector<ImVec2>& path = painter._Path;
  flatten_outline(path, button_start, button_curves, std::size(button_curves));
  for (ImVec2& point : path) {
    if (mirrored) point.x = design_width - point.x;
    point = place(point);
  }
  // Scaling all four channels of the premultiplied colour on linear-light
  // values keeps the unmultiplied colour: with straight alpha only the
  // opacity changes.
  paint_closed_path(painter, icons::scale_colour(colour, 0.45f), colour);
}

}  // namespace

void flatten_curve(ImVector<ImVec2>& outline, ImVec2 control1, ImVec2 control2, ImVec2 end) {
  assert(!outline.empty() && "a curve starts at the outline's last point");
  const ImVec2 start = outline.back();
  for (int k = 1; k <= 10; ++k) {
    const float t = static_cast<float>(k) / 10.0f;
    const float s = 1.0f - t;
    const float a = s * s * s;
    const float b = 3 * s * s * t;
    const float c = 3 * s * t * t;
    const float d = t * t * t;
    outline.push_back({a * start.x + b * control1.x + c * control2.x + d * end.x,
                       a * start.y + b * control1.y + c * control2.y + d * end.y});
  }
}

void paint_mouse(ImDrawList& painter, const ImRect& rect, bool swapped) {
  const Placement place{rect};
  ImVector<ImVec2>& path = painter._Path;
  flatten_outline(path, body_start, body_curves, std::size(body_curves));
  for (ImVec2& point : path) point = place(point);
  paint_closed_path(painter, body_colour, outline_colour);

  paint_button(painter, place, false, swapped ? reject_colour : keep_colour);
  paint_button(painter, place, true, swapped ? keep_colour : reject_colour);

  icons::fill_rounded_rect(painter, ImRect(place({15.8f, 9}), place({18.2f, 18})), 1, wheel_colour);
  const ImVec2 centre_line[] = {place({17, 26}), place({17, 32})};
  painter.AddPolyline(centre_line, 2, centre_line_colour, ImDrawFlags_None, stroke_width);
}

}  // namespace mouse
