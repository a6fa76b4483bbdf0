/*
 * Checks the step from a tile to the row above or below, which goes to the tile whose centre is
 * nearest horizontally. Where there is no usable target the same index comes back: at the first or
 * last row, for an unknown tile, an empty target row or a dirty layout.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ui/layout.h"

namespace {

// Rows of tiles given by their widths, 6 points apart, each row 100 high.
layout::Layout grid(const std::vector<std::vector<float>>& rows) {
  layout::Layout result;
  float top = 0.0f;
  for (const auto& widths : rows) {
    const std::uint64_t start = result.tiles.size();
    float left = 0.0f;
    for (float width : widths) {
      // Widths 100, 150, 150 give left edges 0, 106 and 262, hence the centres 50, 181 and 337
      // used below.
      result.tiles.push_back({left, top, left + width, top + 100.0f});
      left += width + 6.0f;
    }
    // A row is a half-open range of tile indices, the end being one past its last tile.
    result.rows.push_back({start, result.tiles.size()});
    top += 106.0f;
  }
  return result;
}

TEST(StepRow, Table) {
  // Tile centres: row 0: 50, 181, 337 (tiles 0-2); row 1: 200 (tile 3); row 2: 100, 306
  // (tiles 4, 5); row 3: 50, 156, 262 (tiles 6-8).
  const layout::Layout rows = grid({{100, 150, 150}, {400}, {200, 200}, {100, 100, 100}});
  // Tile 0 centred at 97; tiles 1 and 2 at 47 and 147, both 50 away.
  const layout::Layout tie = grid({{194}, {94, 94}});
  layout::Layout dirty = rows;
  dirty.dirty = true;
  layout::Layout empty_row = grid({{100}});
  // Start and end are equal, so this row holds no tiles.
  empty_row.rows.push_back({1, 1});

  struct Case {
    const char* what;
    const layout::Layout& layout;
    std::uint64_t index;
    bool down;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"into a row of one tile", rows, 0, true, 3},
      {"nearest centre", rows, 3, true, 4},
      {"nearest centre, far right", rows, 5, true, 8},
      {"nearest centre, up", rows, 7, false, 4},
      {"up into a row of one tile", rows, 4, false, 3},
      {"down from the last row", rows, 8, true, 8},
      {"up from the first row", rows, 1, false, 1},
      {"no such tile", rows, 9, true, 9},
      {"leftmost on a tie", tie, 0, true, 1},
      {"dirty layout", dirty, 0, true, 0},
      {"empty target row", empty_row, 0, true, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(layout::step_row(c.layout, c.index, c.down), c.expected) << c.what;
}

}  // namespace
