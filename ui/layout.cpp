// Row navigation over the justified grid layout.
#include "ui/layout.h"

#include <algorithm>
#include <cmath>

namespace layout {
namespace {

float centre_x(const TileRect& tile) { return (tile.left + tile.right) * 0.5f; }

}  // namespace

std::uint64_t step_row(const Layout& layout, std::uint64_t index, bool down) {
  if (index >= layout.tiles.size() || layout.dirty) return index;
  const auto row = std::upper_bound(layout.rows.begin(), layout.rows.end(), index,
                                    [](std::uint64_t i, const RowSpan& span) { return i < span.end; });
  if (row == layout.rows.end()) return index;
  const std::size_t current_row = static_cast<std::size_t>(row - layout.rows.begin());
  if (down && current_row + 1 >= layout.rows.size()) return index;
  const RowSpan& target = layout.rows[down ? current_row + 1 : (current_row == 0 ? 0 : current_row - 1)];
  const std::uint64_t end = std::min<std::uint64_t>(target.end, layout.tiles.size());
  if (target.start >= end) return index;
  if (end - target.start == 1) return target.start;

  const float x = centre_x(layout.tiles[index]);
  std::uint64_t best = target.start;
  float best_distance = std::abs(centre_x(layout.tiles[best]) - x);
  for (std::uint64_t candidate = target.start + 1; candidate < end; ++candidate) {
    const float distance = std::abs(centre_x(layout.tiles[candidate]) - x);
    if (distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace layout
