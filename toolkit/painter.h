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

// Fills a closed polygon, convex or not, given in either winding; self-intersecting outlines are
// filled as far as ear clipping finds ears.
void add_concave_poly_filled(ImDrawList& list, std::span<const ImVec2> points, ImU32 colour);

}  // namespace toolkit
