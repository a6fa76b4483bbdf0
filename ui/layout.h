#pragma once
// The justified grid layout that the App keeps between frames: one tile per photo,
// grouped in rows. GUI thread only. The grid rebuilds it; the snapshot intake and
// the sort-order switch only mark it dirty.
#include <cstdint>
#include <vector>

#include "app/photo.h"

namespace layout {

// Left, top, right, bottom in the content coordinates of the grid's scroll area.
struct TileRect {
  float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
};

// Photos start .. end-1 form one row.
struct RowSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

struct Layout {
  std::vector<TileRect> tiles;  // tile i belongs to photo i
  std::vector<RowSpan> rows;    // top to bottom
  float height = 0.0f;          // total content height, points
  float width = 0.0f;           // the content width it was built for
  float target_row_height = 0.0f;
  bool dirty = false;           // the photo list or the quarter turns changed since the build
};

// Between tiles and between rows.
inline constexpr float tile_gap = 6.0f;
// What the grid's vertical scroll bar takes beside the content: bar 8 and its inner margin 6.
inline constexpr float scroll_bar_reserve = 14.0f;
// The target row height as a part of the thumbnail size.
inline constexpr float row_height_factor = 0.6666667f;
// The aspect of a photo whose own is unusable.
inline constexpr float fallback_aspect = 1.5f;

// Brings the layout up to date for the grid's available width (points, the scroll bar's room
// included) and the thumbnail size: rebuilt when dirty or when the content width or the target
// row height changed, else left alone. Every full row spans the width; the last row is never
// taller than the target. One tile per photo that has quarter turns.
void justify_rows(Layout& layout, float available_width, float thumbnail_size,
                  const std::vector<catalog::Photo>& photos, const std::vector<std::uint8_t>& quarter_turns);

// The photo that the actions down (down true) and up (down false) move the selection to: the
// tile of the next or previous row whose horizontal centre is nearest to that of tile `index`
// (the leftmost on a tie). `index` itself when there is nowhere to go, when it has no tile, or
// while the layout is dirty. Up from the first row stays on `index`.
std::uint64_t step_row(const Layout& layout, std::uint64_t index, bool down);

}  // namespace layout
