// The justified grid layout and the row navigation over it.
#include "ui/layout.h"

#include <algorithm>
#include <cmath>

namespace layout {
namespace {

float centre_x(const TileRect& tile) { return (tile.left + tile.right) * 0.5f; }

// An odd number of quarter turns swaps the sides, so 1.5 becomes about 0.67. The check comes after
// the division so that it also catches an aspect of 0, which turns into infinity.
float laid_out_aspect(const catalog::Photo& photo, std::uint8_t quarter_turns) {
  float aspect = photo.aspect;
  if (quarter_turns % 2 == 1) aspect = 1.0f / aspect;
  return std::isfinite(aspect) && aspect > 0.0f ? aspect : fallback_aspect;
}

// How many photos from `start` form the next row: as many as stay above the target height,
// then one more when that comes nearer to it.
std::size_t row_length(const std::vector<float>& aspects, std::size_t start, float width, float target,
                       float& aspect_sum) {
  // Needs start below the number of aspects, since the first one is read unchecked. The result is
  // at least 1, which keeps the caller's loop moving.
  const std::size_t remaining = aspects.size() - start;
  std::size_t count = 0;
  float sum = 0.0f;
  while (true) {
    // The gaps alone would fill the width.
    if (count >= 1 && tile_gap * static_cast<float>(count) >= width) break;
    // Tiles of equal height h take h times the sum of their aspects, plus the gaps. One more tile
    // makes `count` gaps, so at width 600 two photos of 1.5 get (600 - 6) / 3 = 198.
    const float next_sum = sum + aspects[start + count];
    const float next_height = std::max(width - tile_gap * static_cast<float>(count), 1.0f) / next_sum;
    if (!(next_height <= target)) {
      ++count;
      sum = next_sum;
      if (count == remaining) break;
      continue;
    }
    // A single wide photo can already be below the target: aspect 5 at width 600 gives 120. It
    // gets its own row, and the code below would otherwise divide by a sum of 0.
    if (count == 0) {
      count = 1;
      sum = next_sum;
      break;
    }
    const float height = (width - tile_gap * static_cast<float>(count - 1)) / sum;
    // With two photos of 1.5 at width 600, the heights are 400 for one and 198 for both. A target
    // of 200 takes both (2 against 200 away); a target of 300 keeps one (102 against 100).
    if (std::abs(next_height - target) <= std::abs(height - target)) {
      ++count;
      sum = next_sum;
    }
    break;
  }
  aspect_sum = sum;
  return count;
}

}  // namespace

void justify_rows(Layout& layout, float available_width, float thumbnail_size,
                  const std::vector<catalog::Photo>& photos, const std::vector<std::uint8_t>& quarter_turns) {
  const float reduced = available_width - scroll_bar_reserve;
  // std::max would pass a NaN in its first argument through, so that case is tested separately.
  const float width = std::isnan(reduced) ? 1.0f : std::max(reduced, 1.0f);
  const float target_wanted = thumbnail_size * row_height_factor;
  // != is true for a value that is not a number, so such a layout is built again.
  if (!layout.dirty && width == layout.width && target_wanted == layout.target_row_height) return;

  const float target = std::max(target_wanted, 1.0f);
  layout.width = width;
  layout.target_row_height = target;
  layout.dirty = false;
  layout.tiles.clear();
  layout.rows.clear();
  layout.height = 0.0f;

  // A photo without a matching quarter-turn entry gets no tile, so neither list is read past its
  // end.
  const std::size_t count = std::min(photos.size(), quarter_turns.size());
  std::vector<float> aspects(count);
  for (std::size_t i = 0; i < count; ++i) aspects[i] = laid_out_aspect(photos[i], quarter_turns[i]);

  float height = 0.0f;
  std::size_t start = 0;
  while (start < count) {
    float sum = 0.0f;
    const std::size_t length = row_length(aspects, start, width, target, sum);
    const std::size_t end = start + length;
    float row_height = std::max(width - tile_gap * static_cast<float>(length - 1), 1.0f) / sum;
    // The last row may hold too few photos to fill the width and is not stretched: one photo of
    // 1.5 at width 600 and target 200 stays 300 wide.
    if (end == count) row_height = std::min(row_height, target);
    float x = 0.0f;
    for (std::size_t i = start; i < end; ++i) {
      const float tile_width = aspects[i] * row_height;
      layout.tiles.push_back({x, height, x + tile_width, height + row_height});
      x += tile_width + tile_gap;
    }
    layout.rows.push_back({start, end});
    height += row_height + tile_gap;
    start = end;
  }
  // Takes off the gap added after the last row; with no photos this would be -6, hence the floor
  // at 0.
  layout.height = std::max(height - tile_gap, 0.0f);
}

std::uint64_t step_row(const Layout& layout, std::uint64_t index, bool down) {
  if (index >= layout.tiles.size() || layout.dirty) return index;
  // Rows are in ascending order, so the first one whose end lies beyond the index contains it.
  // With rows 0-3 and 3-5, index 3 falls in the second.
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
    // Strictly less, so on a tie the tile further left, found first, is kept.
    if (distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace layout
