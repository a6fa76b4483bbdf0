// Textured meshes, rounded-rectangle strokes and concave fills on ImGui draw lists.
#include "toolkit/painter.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <vector>

namespace toolkit {
namespace {

// Adds shapes to ImGui draw lists as triangles, rectangles and strokes. A concave fill is cut into
// triangles by triangulate and drawn through add_textured_mesh with the atlas's white pixel. The
// crisp helpers share one rounding rule for a stroke's width and start, so lines and shapes placed
// with them meet on the same pixels. They read the scale from ImGui's IO, so an ImGui context must
// be current.
float cross(ImVec2 a, ImVec2 b, ImVec2 c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }

// Shoelace sum; the modulo joins the last point to the first. The sign tells the winding: (0,0),
// (2,0), (2,2), (0,2) gives +4, and the reverse order -4.
float signed_area(std::span<const ImVec2> points) {
  float area = 0.0f;
  for (std::size_t index = 0; index < points.size(); ++index) {
    const ImVec2 a = points[index];
    const ImVec2 b = points[(index + 1) % points.size()];
    area += a.x * b.y - b.x * a.y;
  }
  return area * 0.5f;
}

// Expects a triangle of positive winding. Points on an edge count as inside.
bool inside_triangle(ImVec2 p, ImVec2 a, ImVec2 b, ImVec2 c) {
  return cross(a, b, p) >= 0.0f && cross(b, c, p) >= 0.0f && cross(c, a, p) >= 0.0f;
}

// Ear clipping over a counter-clockwise (in y-down screen space: positive area) ring of indices.
std::vector<std::uint32_t> triangulate(std::span<const ImVec2> points) {
  std::vector<std::uint32_t> ring(points.size());
  for (std::size_t index = 0; index < ring.size(); ++index) ring[index] = static_cast<std::uint32_t>(index);
  // Reverses the indices, not the points, so the triangles still refer to the caller's order.
  if (signed_area(points) < 0.0f) std::reverse(ring.begin(), ring.end());
  std::vector<std::uint32_t> triangles;
  std::size_t misses = 0;
  std::size_t at = 0;
  // Each clipped ear resets the misses; a whole round without one ends the loop, which keeps
  // self-intersecting outlines from looping forever. Five points of a simple outline take two
  // clips plus the final triangle.
  while (ring.size() > 3 && misses < ring.size()) {
    const std::size_t n = ring.size();
    const std::uint32_t a = ring[(at + n - 1) % n], b = ring[at % n], c = ring[(at + 1) % n];
    bool ear = cross(points[a], points[b], points[c]) > 0.0f;
    for (std::size_t other = 0; ear && other < n; ++other) {
      const std::uint32_t p = ring[other];
      // Compares indices, not positions, so another vertex lying exactly on a corner still blocks
      // the ear.
      if (p != a && p != b && p != c && inside_triangle(points[p], points[a], points[b], points[c])) ear = false;
    }
    if (!ear) {
      ++misses;
      at = (at + 1) % n;
      continue;
    }
    triangles.insert(triangles.end(), {a, b, c});
    ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(at % n));
    misses = 0;
    // After the erase the same index names the following vertex; it wraps to 0 if the last one was
    // removed.
    at = at % ring.size();
  }
  if (ring.size() == 3) triangles.insert(triangles.end(), {ring[0], ring[1], ring[2]});
  return triangles;
}

float pixels_per_point() {
  const float scale = ImGui::GetIO().DisplayFramebufferScale.x;
  // Callers divide by this, so a scale not yet set must not come through as zero.
  return scale > 0.0f ? scale : 1.0f;
}

// Whole pixels of a stroke; a half pixel rounds down, so that 1.5 points at one pixel per point
// sit on one pixel row rather than straddle two.
float stroke_pixels(float thickness, float scale) { return std::max(1.0f, std::ceil(thickness * scale - 0.5f)); }

// Where a stroke of `pixels` centred near `position` (points) starts, in pixels.
float stroke_start(float position, float pixels, float scale) { return std::round(position * scale - pixels * 0.5f); }

}  // namespace

void add_crisp_line(ImDrawList& list, ImVec2 from, ImVec2 to, float thickness, ImU32 colour) {
  const float scale = pixels_per_point();
  const float pixels = stroke_pixels(thickness, scale);
  auto snapped = [&](float position) { return std::round(position * scale) / scale; };
  if (from.y == to.y) {
    // At y = 10 and one point thick, scale 1 fills 10 to 11; scale 2 gives two pixels starting at
    // pixel 19, so 9.5 to 10.5. An unrounded filled rectangle has no soft fringe, so these edges
    // stay sharp.
    const float top = stroke_start(from.y, pixels, scale) / scale;
    list.AddRectFilled(ImVec2(snapped(std::min(from.x, to.x)), top), ImVec2(snapped(std::max(from.x, to.x)), top + pixels / scale),
                       colour);
    return;
  }
  assert(from.x == to.x && "a crisp line is horizontal or vertical");
  const float left = stroke_start(from.x, pixels, scale) / scale;
  list.AddRectFilled(ImVec2(left, snapped(std::min(from.y, to.y))), ImVec2(left + pixels / scale, snapped(std::max(from.y, to.y))),
                     colour);
}

ImVec2 crisp_stroke_point(ImVec2 point, float thickness) {
  const float scale = pixels_per_point();
  const float pixels = stroke_pixels(thickness, scale);
  // The middle of the pixels add_crisp_line would fill: for position 10 and one point, 10.5 at
  // scale 1 and 10 at scale 2.
  auto centre = [&](float position) { return (stroke_start(position, pixels, scale) + pixels * 0.5f) / scale; };
  return ImVec2(centre(point.x), centre(point.y));
}

PixelFringe::PixelFringe(ImDrawList& list) : list_(list), saved_(list._FringeScale) {
  // The fringe is in points, so one pixel is 0.5 at scale 2. The destructor puts the old value
  // back, so the list must outlive this object.
  list_._FringeScale = 1.0f / pixels_per_point();
}

PixelFringe::~PixelFringe() { list_._FringeScale = saved_; }

void add_textured_mesh(ImDrawList& list, ImTextureID texture, std::span<const MeshVertex> vertices,
                       std::span<const std::uint32_t> indices) {
  if (vertices.empty() || indices.empty()) return;
  assert(vertices.size() < 65536 && "one mesh takes at most 65535 vertices with 16-bit indices");
  list.PushTextureID(texture);
  list.PrimReserve(static_cast<int>(indices.size()), static_cast<int>(vertices.size()));
  // Read after PrimReserve, which may start a new vertex offset and reset the counter, and before
  // PrimWriteVtx, which advances it.
  const ImDrawIdx base = static_cast<ImDrawIdx>(list._VtxCurrentIdx);
  for (const MeshVertex& vertex : vertices) list.PrimWriteVtx(vertex.position, vertex.uv, vertex.colour);
  for (std::uint32_t index : indices) {
    assert(index < vertices.size() && "mesh index past its vertices");
    list.PrimWriteIdx(static_cast<ImDrawIdx>(base + index));
  }
  list.PopTextureID();
}

void add_rounded_rect_stroke(ImDrawList& list, ImVec2 min, ImVec2 max, float rounding, float thickness, ImU32 colour,
                             StrokeKind kind) {
  if (kind == StrokeKind::centred) {
    list.AddRect(min, max, colour, rounding, ImDrawFlags_None, thickness);
    return;
  }
  const float half = thickness * 0.5f;
  // The path moves in by half the thickness and the radius shrinks alike, so the outer corner
  // keeps its curve: thickness 2 and rounding 6 give an inset of 1 and a radius of 5. The clamp
  // covers strokes thicker than twice the rounding.
  list.AddRect(ImVec2(min.x + half, min.y + half), ImVec2(max.x - half, max.y - half), colour,
               std::max(0.0f, rounding - half), ImDrawFlags_None, thickness);
}

void add_concave_poly_filled(ImDrawList& list, std::span<const ImVec2> points, ImU32 colour) {
  if (points.size() < 3) return;
  const std::vector<std::uint32_t> triangles = triangulate(points);
  if (triangles.empty()) return;
  const ImVec2 white = list._Data->TexUvWhitePixel;
  std::vector<MeshVertex> vertices;
  vertices.reserve(points.size());
  for (const ImVec2& point : points) vertices.push_back({point, white, colour});
  // Reuses the list's current texture, which must be the font atlas that holds the white pixel.
  // Vertices stay in the caller's order to match the indices.
  add_textured_mesh(list, list._CmdHeader.TextureId, vertices, triangles);
}

}  // namespace toolkit
