#pragma once
// Painting on an ImDrawList beyond what ImGui offers. GUI thread, inside a frame.
//
// ImDrawList already covers the rest and is used directly: AddPolyline (polylines), AddLine
// (segments), AddCircle / AddCircleFilled, AddConvexPolyFilled, and PushClipRect / PopClipRect
// for clipping to a rectangle.
#include "toolkit/texture.h"

#include <imgui.h>

#include <cstdint>
#include <span>

namespace toolkit {

struct MeshVertex {
  ImVec2 position;  // points
  ImVec2 uv;        // 0..1, (0, 0) the texture's top-left corner
  ImU32 colour;     // multiplies the texture's colour; IM_COL32_WHITE draws it untinted
};

// Adds triangles sampling `texture`; every index must be below vertices.size().
void add_textured_mesh(ImDrawList& list, ImTextureID texture, std::span<const MeshVertex> vertices,
                       std::span<const std::uint32_t> indices);

// Where a stroke lies relative to the outline.
enum class StrokeKind : std::uint8_t { inside, centred };

// A rounded rectangle's outline; an inside stroke stays within [min, max].
void add_rounded_rect_stroke(ImDrawList& list, ImVec2 min, ImVec2 max, float rounding, float thickness, ImU32 colour,
                             StrokeKind kind);

// Crisp lines. ImGui works in points and anti-aliases across one point, so at two pixels per
// point a one-point line spreads over four pixel rows, and a line centred on a pixel edge over
// two half-bright ones. These use the pixels per point of the current frame.

// A horizontal or vertical line (`from` and `to` share y or x) of `thickness` points, snapped to
// whole pixels: a one-point line is one pixel row at one pixel per point and two at two.
void add_crisp_line(ImDrawList& list, ImVec2 from, ImVec2 to, float thickness, ImU32 colour);

// The point nearest `point` on which a stroke of `thickness` points, centred, covers whole
// pixels: shapes drawn at whole-point offsets from it have crisp horizontal and vertical edges.
ImVec2 crisp_stroke_point(ImVec2 point, float thickness);

// While it lives, strokes on the list fade out over one pixel instead of one point.
class PixelFringe {
 public:
  explicit PixelFringe(ImDrawList& list);
  ~PixelFringe();
  PixelFringe(const PixelFringe&) = delete;
  PixelFringe& operator=(const PixelFringe&) = delete;

 private:
  ImDrawList& list_;
  float saved_;
};

// Fills a closed polygon, convex or not, given in either winding; self-intersecting outlines are
// filled as far as ear clipping finds ears.
void add_concave_poly_filled(ImDrawList& list, std::span<const ImVec2> points, ImU32 colour);

}  // namespace toolkit
