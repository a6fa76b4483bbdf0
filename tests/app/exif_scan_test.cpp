// The JPEG scan through the image data of a real encoder's file, as an export without
// an EXIF block makes it run: nothing is found in the data, and a block after it counts.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <span>

#include "app/exif.h"
#include "image_fixtures.h"
#include "tests/support/temp_folder.h"

namespace {

std::span<const std::byte> bytes_of(const fixtures::Bytes& bytes) { return std::as_bytes(std::span(bytes)); }

TEST(ExifJpegScan, RunsThroughARealEncodersImageData) {
  std::mt19937 random(2107);
  const fixtures::Painter noise = [&](std::uint32_t, std::uint32_t) {
    const auto value = random();
    return fixtures::Rgba{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                          static_cast<std::uint8_t>(value >> 16), 255};
  };
  // The encoder puts the block right after the start of the image.
  const fixtures::Bytes camera = fixtures::jpeg(1200, 800, noise, 6);
  const std::size_t block_length = 2 + (std::size_t{camera[4]} << 8 | camera[5]);
  ASSERT_EQ(camera[3], 0xE1);
  const auto block_begin = camera.begin() + 2, block_end = block_begin + static_cast<std::ptrdiff_t>(block_length);
  fixtures::Bytes exported(camera.begin(), block_begin);
  exported.insert(exported.end(), block_end, camera.end());
  ASSERT_GT(exported.size(), 1'000'000u) << "the image data is long";
  // An editor that writes the block last: it comes after all of the image data.
  fixtures::Bytes block_last(exported.begin(), exported.end() - 2);
  block_last.insert(block_last.end(), block_begin, block_end);
  block_last.insert(block_last.end(), exported.end() - 2, exported.end());

  testing_support::TempFolder folder;
  const std::pair<const char*, const fixtures::Bytes&> files[] = {
      {"camera", camera}, {"exported", exported}, {"block last", block_last}};
  for (const auto& [name, bytes] : files) {
    const std::uint16_t expected = bytes == exported ? 1 : 6;
    EXPECT_EQ(exif::orientation(folder.write("photo.jpg", bytes_of(bytes))), expected) << name;
    const auto data = exif::read_exif_bytes(bytes_of(bytes));
    EXPECT_EQ(data ? exif::orientation(*data) : 1, expected) << name;
  }
}

}  // namespace
