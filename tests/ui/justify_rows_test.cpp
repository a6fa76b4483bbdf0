/*
 * Checks how layout::justify_rows splits photos into rows and sizes their tiles, using aspects
 * small enough to work out by hand. Most tests go through build, which turns a content width and a
 * target row height into the arguments that justify_rows expects and starts from a fresh Layout.
 * The last test calls it directly, because it is about what a Layout keeps between calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ui/layout.h"

namespace {

// size() is read before the photo is added, so the third value counts 0, 1, 2 and so on. The path
// is the same for all of them; the aspect is what differs.
std::vector<catalog::Photo> photos_with(const std::vector<float>& aspects) {
  std::vector<catalog::Photo> photos;
  for (float aspect : aspects) photos.push_back(catalog::Photo{std::nullopt, {"/p.jpg"}, photos.size(), aspect});
  return photos;
}

// Builds for a content width of `width` (the scroll bar's room is added back) and a target
// row height of `target`.
layout::Layout build(const std::vector<float>& aspects, float width, float target,
                     std::vector<std::uint8_t> turns = {}) {
  // One entry per photo, since a photo without an entry gets no tile. A shorter list passed in is
  // left as it is.
  if (turns.empty()) turns.assign(aspects.size(), 0);
  layout::Layout result;
  // Dividing by the factor cancels the one justify_rows applies, so a target of 200 really means
  // rows of about 200.
  layout::justify_rows(result, width + layout::scroll_bar_reserve, target / layout::row_height_factor,
                       photos_with(aspects), turns);
  return result;
}

float tile_width(const layout::TileRect& tile) { return tile.right - tile.left; }
float tile_height(const layout::TileRect& tile) { return tile.bottom - tile.top; }

TEST(JustifyRows, NoPhotosGiveNothing) {
  const layout::Layout empty = build({}, 1000, 200);
  EXPECT_TRUE(empty.tiles.empty());
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.height, 0.0f);
  EXPECT_EQ(empty.width, 1000.0f);
}

// Row ends are exclusive: the seven photos fall into 0 to 3, 3 to 6 and 6 to 7. Two gaps of 6
// leave 988 of the 1000 points for the first three, and a height of 219.6 is 19.6 off the target
// where 163.7 would be 36.3 off.
TEST(JustifyRows, FullRowsSpanTheWidthAndKeepTheNearerCount) {
  // Three at 988 / 4.5 = 219.6 are nearer to 200 than four at 982 / 6 = 163.7.
  const layout::Layout grid = build({1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f}, 1000, 200);
  ASSERT_EQ(grid.rows.size(), 3u);
  EXPECT_EQ(grid.rows[0].start, 0u);
  EXPECT_EQ(grid.rows[0].end, 3u);
  EXPECT_EQ(grid.rows[1].end, 6u);
  EXPECT_EQ(grid.rows[2].end, 7u);
  EXPECT_NEAR(tile_height(grid.tiles[0]), 988.0f / 4.5f, 1e-3);
  EXPECT_NEAR(grid.tiles[2].right, 1000.0f, 1e-3);
  EXPECT_NEAR(grid.tiles[1].left - grid.tiles[0].right, 6.0f, 1e-4);
  EXPECT_NEAR(grid.tiles[3].top - grid.tiles[0].bottom, 6.0f, 1e-4);
  for (std::uint64_t i = 0; i < 3; ++i) EXPECT_EQ(grid.tiles[i].top, grid.tiles[0].top);
  // The last photo alone would be far taller than the target: it keeps the target, flush left.
  EXPECT_NEAR(tile_height(grid.tiles[6]), 200.0f, 1e-3);
  EXPECT_EQ(grid.tiles[6].left, 0.0f);
  EXPECT_NEAR(tile_width(grid.tiles[6]), 300.0f, 1e-3);
  EXPECT_NEAR(grid.height, grid.tiles[6].bottom, 1e-3) << "no gap after the last row";
}

// Zero, negative, infinite and NaN aspects count as 1.5, and an odd number of quarter turns
// inverts a usable aspect: 2.0 becomes 0.5, a tile 50 wide at height 100. The substitute is not
// inverted, so 0 with one turn still gives 1.5.
TEST(JustifyRows, UnusableAndTurnedAspects) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each photo on its own short last row, at the target height, so its width shows its aspect.
  struct Case {
    float aspect;
    std::uint8_t turns;
    float laid_out;
  } cases[] = {{0.0f, 0, 1.5f}, {-2.0f, 0, 1.5f}, {inf, 0, 1.5f}, {nan, 0, 1.5f},
               {2.0f, 1, 0.5f}, {2.0f, 3, 0.5f}, {2.0f, 2, 2.0f}, {0.0f, 1, 1.5f}};
  for (const Case& c : cases) {
    const layout::Layout grid = build({c.aspect}, 1000, 100, {c.turns});
    ASSERT_EQ(grid.tiles.size(), 1u);
    EXPECT_NEAR(tile_width(grid.tiles[0]), c.laid_out * 100.0f, 1e-3) << c.aspect << " turned " << int(c.turns);
  }
}

TEST(JustifyRows, APanoramaFormsItsOwnRowAtTheFullWidth) {
  // Two squares alone would be 994 / 2 = 497 high, 297 over the target; with the panorama the row
  // is 988 / 22 = 44.9 high, only 155 under it.
  const layout::Layout grid = build({1.0f, 1.0f, 20.0f, 1.0f}, 1000, 200);
  ASSERT_EQ(grid.rows.size(), 2u);
  EXPECT_EQ(grid.rows[0].end, 3u) << "two tall photos take the panorama in when that comes nearer";
  // Here the panorama comes first: alone it is 1000 / 20 = 50 high, and adding a square would give
  // 994 / 21 = 47.3, further from 200, so the row closes after one photo.
  const layout::Layout alone = build({20.0f, 1.0f, 1.0f}, 1000, 200);
  ASSERT_EQ(alone.rows.size(), 2u);
  const layout::TileRect& panorama = alone.tiles[0];
  EXPECT_EQ(alone.rows[0].end, 1u);
  EXPECT_NEAR(tile_width(panorama), 1000.0f, 1e-3);
  EXPECT_NEAR(tile_height(panorama), 50.0f, 1e-3);
}

TEST(JustifyRows, ANarrowGridHoldsOnePhotoARow) {
  // At a width of 6 the gap between two photos would use up everything. The smaller, negative and
  // NaN widths must still give a width of at least 1, a check that NaN itself would fail.
  for (float width : {6.0f, 3.0f, 0.0f, -50.0f, std::numeric_limits<float>::quiet_NaN()}) {
    const layout::Layout grid = build({1.0f, 1.0f, 1.0f}, width, 200);
    EXPECT_EQ(grid.rows.size(), 3u) << width;
    EXPECT_GE(grid.width, 1.0f);
  }
}

TEST(JustifyRows, OnlyPhotosWithQuarterTurnsGetTiles) {
  const layout::Layout grid = build({1.5f, 1.5f, 1.5f}, 1000, 200, {0, 0});
  EXPECT_EQ(grid.tiles.size(), 2u);
  EXPECT_EQ(grid.rows.back().end, 2u);
}

TEST(JustifyRows, RebuildsOnlyWhenDirtyOrTheWidthOrSizeChanged) {
  const auto photos = photos_with({1.5f, 1.5f, 1.5f, 1.5f});
  const std::vector<std::uint8_t> turns(4, 0);
  layout::Layout grid;
  layout::justify_rows(grid, 1014, 300, photos, turns);
  // No real layout has a negative height, so -1 surviving a call proves that the call returned
  // early.
  const float first_height = grid.height;
  // A marker that only a rebuild removes.
  grid.height = -1.0f;
  layout::justify_rows(grid, 1014, 300, photos, turns);
  EXPECT_EQ(grid.height, -1.0f) << "nothing changed: no rebuild";

  layout::justify_rows(grid, 714, 300, photos, turns);
  EXPECT_NE(grid.height, -1.0f) << "the width changed";
  grid.height = -1.0f;
  layout::justify_rows(grid, 714, 400, photos, turns);
  EXPECT_NE(grid.height, -1.0f) << "the thumbnail size changed";
  grid.height = -1.0f;
  grid.dirty = true;
  // The width and size are those of the first call, so the rebuilt height has to equal the first
  // one, and the flag has to be cleared for later calls to be able to skip the work.
  layout::justify_rows(grid, 1014, 300, photos, turns);
  EXPECT_EQ(grid.height, first_height) << "dirty";
  EXPECT_FALSE(grid.dirty);
}

}  // namespace
