// Resizing and orienting decoded pictures.
#include "app/pixels.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace pixels {
namespace {

// Source span of one output pixel along one axis: the first source index and the
// weight of every source index from there on (weights sum to 1).
struct Span {
  std::uint32_t first = 0;
  // Entry i belongs to source index first + i.
  std::vector<float> weights;
};

// Weighs each source index by how much of the output pixel's interval it covers. Going from 3 to 2
// the scale is 1.5: pixel 0 covers 0 to 1.5 with weights 2/3 and 1/3, pixel 1 starts at index 1
// with 1/3 and 2/3. `target` must not be 0.
std::vector<Span> spans(std::uint32_t source, std::uint32_t target) {
  std::vector<Span> result(target);
  const double scale = static_cast<double>(source) / target;
  for (std::uint32_t i = 0; i < target; ++i) {
    const double begin = i * scale;
    const double end = std::min<double>((i + 1) * scale, source);
    const auto first = static_cast<std::uint32_t>(std::floor(begin));
    // Takes in at least one index, also when enlarging, where an interval is narrower than a
    // source pixel.
    const auto last = std::max(first + 1, static_cast<std::uint32_t>(std::ceil(end)));
    Span& span = result[i];
    span.first = first;
    for (std::uint32_t s = first; s < last && s < source; ++s) {
      const double covered = std::min<double>(end, s + 1.0) - std::max<double>(begin, s);
      span.weights.push_back(static_cast<float>(std::max(covered, 0.0) / (end - begin)));
    }
  }
  return result;
}

// One source row, alpha-weighted and reduced horizontally: 4 floats per output pixel.
void reduce_row(const std::uint8_t* row, const std::vector<Span>& columns, std::vector<float>& out) {
  // `out` must already hold four floats per column; it is overwritten, not added to.
  for (std::size_t x = 0; x < columns.size(); ++x) {
    float r = 0, g = 0, b = 0, a = 0;
    const std::uint8_t* pixel = row + static_cast<std::size_t>(columns[x].first) * 4;
    for (const float weight : columns[x].weights) {
      // Colours are summed times their alpha, so a transparent pixel's hidden colour does not
      // bleed into its neighbours. resize_area divides the alpha out again at the end.
      const float alpha = pixel[3] * weight;
      r += pixel[0] * alpha;
      g += pixel[1] * alpha;
      b += pixel[2] * alpha;
      a += alpha;
      pixel += 4;
    }
    out[x * 4 + 0] = r;
    out[x * 4 + 1] = g;
    out[x * 4 + 2] = b;
    out[x * 4 + 3] = a;
  }
}

std::uint8_t to_byte(float value) {
  // Clamped before narrowing, as a sum slightly above 255 would otherwise wrap to a dark value.
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> fit_sides(std::uint32_t width, std::uint32_t height,
                                                  std::uint32_t side) {
  // A side of 0 is treated as 1, so the scale never becomes 0.
  const double target = std::max<std::uint32_t>(side, 1);
  const double longer = std::max(width, height);
  // Pictures that already fit keep their sides; nothing is enlarged.
  if (longer <= target) return {width, height};
  const double scale = target / longer;
  auto scaled = [scale](std::uint32_t value) {
    // Keeps a thin picture from losing a side: 4000 × 10 fitted to 100 scales by 0.025, and the
    // 0.25 left of the height becomes 1.
    return static_cast<std::uint32_t>(std::max(1.0, std::round(value * scale)));
  };
  return {scaled(width), scaled(height)};
}

Picture resize_area(const Picture& source, std::uint32_t width, std::uint32_t height) {
  // These preconditions are asserts only, so a build with NDEBUG does not check them and callers
  // must keep to them.
  assert(width > 0 && height > 0 && "resize to an empty picture");
  assert(source.width > 0 && source.height > 0 && "resize of an empty picture");
  assert(source.rgba.size() >= static_cast<std::size_t>(source.width) * source.height * 4 &&
         "picture buffer shorter than its sides");
  Picture result;
  result.width = width;
  result.height = height;
  result.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  const std::vector<Span> columns = spans(source.width, width);
  const std::vector<Span> rows = spans(source.height, height);
  const std::size_t source_stride = static_cast<std::size_t>(source.width) * 4;

  // Each source row is reduced once; a row shared by two output rows is kept.
  std::vector<float> reduced(static_cast<std::size_t>(width) * 4);
  std::vector<float> sum(static_cast<std::size_t>(width) * 4);
  // Starts at a value no row index can equal; the signed 64-bit type holds -1 beside the full
  // unsigned 32-bit range.
  std::int64_t reduced_row = -1;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    std::uint32_t source_y = rows[y].first;
    for (const float weight : rows[y].weights) {
      // When shrinking, the last source row of one output row can be the first of the next. From 3
      // rows to 2, row 1 serves both, and remembering one reduced row is enough because the rows
      // are visited in order.
      if (reduced_row != source_y) {
        reduce_row(source.rgba.data() + source_y * source_stride, columns, reduced);
        reduced_row = source_y;
      }
      for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += reduced[i] * weight;
      ++source_y;
    }
    std::uint8_t* out = result.rgba.data() + static_cast<std::size_t>(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      const float* pixel = &sum[static_cast<std::size_t>(x) * 4];
      const float alpha = pixel[3];
      // Nothing visible was covered, and dividing by this alpha would be a division by zero.
      if (alpha <= 0.0f) {
        std::fill(out + x * 4, out + x * 4 + 4, std::uint8_t{0});
        continue;
      }
      // Undoes the alpha weighting. Half opaque red and half transparent gives 32512.5 / 127.5 =
      // 255 for red with alpha 128: full red, only fainter.
      out[x * 4 + 0] = to_byte(pixel[0] / alpha);
      out[x * 4 + 1] = to_byte(pixel[1] / alpha);
      out[x * 4 + 2] = to_byte(pixel[2] / alpha);
      out[x * 4 + 3] = to_byte(alpha);
    }
  }
  return result;
}

Picture orient(Picture picture, std::uint16_t orientation) {
  // Values outside 2 to 8, including 1, return the picture unchanged.
  if (orientation < 2 || orientation > 8) return picture;
  const std::uint32_t w = picture.width;
  const std::uint32_t h = picture.height;
  // Must hold for exactly the cases 5 to 8 below, which take sx from y and sy from x; otherwise
  // the source indices would leave the picture.
  const bool swapped = swaps_sides(orientation);
  Picture result;
  result.width = swapped ? h : w;
  result.height = swapped ? w : h;
  result.rgba.resize(picture.rgba.size());
  const std::uint8_t* source = picture.rgba.data();
  std::uint8_t* target = result.rgba.data();
  // For every target pixel (x, y), the source pixel it shows.
  for (std::uint32_t y = 0; y < result.height; ++y) {
    for (std::uint32_t x = 0; x < result.width; ++x) {
      std::uint32_t sx = 0;
      std::uint32_t sy = 0;
      // For a 3 × 2 source, orientation 6 gives a 2 × 3 result whose top left pixel comes from sx
      // = 0, sy = 1, the source's bottom left, as a clockwise turn needs.
      switch (orientation) {
        case 2: sx = w - 1 - x; sy = y; break;          // mirror left to right
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;  // 180°
        case 4: sx = x; sy = h - 1 - y; break;          // mirror top to bottom
        case 5: sx = y; sy = x; break;                  // transpose
        case 6: sx = y; sy = h - 1 - x; break;          // 90° clockwise
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;  // transverse
        case 8: sx = w - 1 - y; sy = x; break;          // 270° clockwise
        default: break;
      }
      // Each side is indexed by its own row width, since the two differ when the sides are
      // swapped.
      std::memcpy(target + (static_cast<std::size_t>(y) * result.width + x) * 4,
                  source + (static_cast<std::size_t>(sy) * w + sx) * 4, 4);
    }
  }
  return result;
}

}  // namespace pixels
