#pragma once
// Operations on decoded RGBA pictures shared by every decoder: the aspect-keeping
// fit, the area-averaging resize and the EXIF orientation transforms.
// Plain functions; safe on any number of threads at once.
#include <cstdint>
#include <utility>
#include <vector>

namespace pixels {

// 8-bit RGBA, straight alpha, rows top to bottom; rgba holds width × height × 4 bytes.
struct Picture {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The sides of a width × height picture fitted into a square of side max(side, 1):
// scaled by side ÷ max(width, height), halves rounded away from zero, each at least 1.
// A picture that already fits keeps its sides.
std::pair<std::uint32_t, std::uint32_t> fit_sides(std::uint32_t width, std::uint32_t height,
                                                  std::uint32_t side);

// Resizes to exactly width × height (both at least 1) by area averaging: every output
// pixel is the coverage-weighted mean of the source pixels under it, colour weighted by
// alpha so transparent pixels add no colour.
Picture resize_area(const Picture& source, std::uint32_t width, std::uint32_t height);

// Turns the picture upright for an EXIF orientation: 2 to 8 transform it (5 to 8 swap
// the sides); 1 and every other value leave it as it is.
Picture orient(Picture picture, std::uint16_t orientation);

// True when the orientation turns the picture by a quarter (EXIF 5 to 8).
inline bool swaps_sides(std::uint16_t orientation) { return orientation >= 5 && orientation <= 8; }

}  // namespace pixels
