/*
 * Checks three picture operations against results small enough to work out by hand: the size a
 * picture is fitted to, shrinking by area averaging, and turning by EXIF orientation. A picture is
 * a flat run of RGBA bytes, four to a pixel, row after row. The orientation test makes its source
 * with numbered and reads the result through at, and both use the red byte alone to tell pixels
 * apart.
 */
#include "app/pixels.h"

#include <gtest/gtest.h>

namespace {

// The red byte is the pixel's index cut to 8 bits, so indexes stay distinct only up to 256 pixels;
// the 3 × 2 source here needs 6.
pixels::Picture numbered(std::uint32_t width, std::uint32_t height) {
  pixels::Picture picture{std::vector<std::uint8_t>(std::size_t{width} * height * 4), width, height};
  for (std::uint32_t i = 0; i < width * height; ++i) {
    picture.rgba[i * 4] = static_cast<std::uint8_t>(i);
    picture.rgba[i * 4 + 3] = 255;
  }
  return picture;
}

std::uint8_t at(const pixels::Picture& picture, std::uint32_t x, std::uint32_t y) {
  return picture.rgba[(std::size_t{y} * picture.width + x) * 4];
}

TEST(FitSides, ScalesTheLongerSideToTheSquareAndKeepsSmallerPictures) {
  struct Case {
    std::uint32_t width, height, side, want_width, want_height;
  };
  const Case cases[] = {
      {4000, 3000, 256, 256, 192},
      {3000, 4000, 256, 192, 256},
      {200, 100, 256, 200, 100},  // already fits
      {256, 10, 256, 256, 10},    // exactly fits
      {4000, 3000, 0, 1, 1},      // size 0 counts as 1
      {4, 3, 2, 2, 2},            // 1.5 rounds away from zero
      {1000, 1, 10, 10, 1},       // a side never falls to 0
  };
  // The shorter side follows the longer: 3000 × 256 / 4000 = 192, and 1 × 10 / 1000 = 0.01 would
  // round to 0, so it is raised to 1.
  for (const Case& c : cases) {
    EXPECT_EQ(pixels::fit_sides(c.width, c.height, c.side), std::make_pair(c.want_width, c.want_height))
        << c.width << "x" << c.height << " at " << c.side;
  }
}

TEST(ResizeArea, AveragesCoveredPixelsWeightedByAlpha) {
  // Opaque red beside transparent green: the colour stays red, alpha halves.
  pixels::Picture picture{{255, 0, 0, 255, 0, 255, 0, 0}, 2, 1};
  pixels::Picture one = pixels::resize_area(picture, 1, 1);
  // Red is weighted by alpha, (255 × 255 + 0 × 0) / 255 = 255, while alpha is a plain mean, 255 /
  // 2 = 127.5, rounded up to 128.
  EXPECT_EQ(one.rgba, (std::vector<std::uint8_t>{255, 0, 0, 128}));

  // A 3 → 2 shrink splits the middle pixel between both outputs.
  pixels::Picture row{{0, 0, 0, 255, 90, 0, 0, 255, 180, 0, 0, 255}, 3, 1};
  pixels::Picture two = pixels::resize_area(row, 2, 1);
  EXPECT_EQ(two.rgba[0], 30);   // (0 × 1 + 90 × 0.5) / 1.5
  EXPECT_EQ(two.rgba[4], 150);  // (90 × 0.5 + 180 × 1) / 1.5

  // A flat picture stays exactly flat at any size.
  pixels::Picture flat{std::vector<std::uint8_t>(97 * 61 * 4, 77), 97, 61};
  // 97 / 13 and 61 / 7 are not whole, so source pixels are shared between outputs, and weights
  // that did not sum to one would shift the 77.
  pixels::Picture small = pixels::resize_area(flat, 13, 7);
  for (std::uint8_t value : small.rgba) ASSERT_EQ(value, 77);
}

TEST(Orient, EachOrientationMovesTheCornersAsTheExifStandardSays) {
  // 3 × 2 source, values by position:  0 1 2 / 3 4 5.
  struct Case {
    std::uint16_t orientation;
    std::uint32_t width, height;
    std::vector<std::uint8_t> rows;  // the expected picture, row by row
  };
  const Case cases[] = {
      {1, 3, 2, {0, 1, 2, 3, 4, 5}},
      {2, 3, 2, {2, 1, 0, 5, 4, 3}},
      {3, 3, 2, {5, 4, 3, 2, 1, 0}},
      {4, 3, 2, {3, 4, 5, 0, 1, 2}},
      {5, 2, 3, {0, 3, 1, 4, 2, 5}},
      {6, 2, 3, {3, 0, 4, 1, 5, 2}},
      {7, 2, 3, {5, 2, 4, 1, 3, 0}},
      {8, 2, 3, {2, 5, 1, 4, 0, 3}},
      {0, 3, 2, {0, 1, 2, 3, 4, 5}},
      {9, 3, 2, {0, 1, 2, 3, 4, 5}},
  };
  // Orientation 6 swaps the sides and reads the left column upwards as the new top row, giving 3
  // 0. The values 0 and 9 lie outside 1 to 8 and leave the picture as it is.
  for (const Case& c : cases) {
    const pixels::Picture turned = pixels::orient(numbered(3, 2), c.orientation);
    ASSERT_EQ(turned.width, c.width) << c.orientation;
    ASSERT_EQ(turned.height, c.height) << c.orientation;
    std::vector<std::uint8_t> rows;
    for (std::uint32_t y = 0; y < turned.height; ++y) {
      for (std::uint32_t x = 0; x < turned.width; ++x) rows.push_back(at(turned, x, y));
    }
    EXPECT_EQ(rows, c.rows) << "orientation " << c.orientation;
  }
}

}  // namespace
