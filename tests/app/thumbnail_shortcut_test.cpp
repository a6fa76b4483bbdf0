// Thumbnails from the picture a file carries for them: a camera's JPEG inside a CR2 and
// a HEIF thumbnail item stand in only when they cover the asked size at the primary's
// aspect, and give the sides and the orientation of the whole picture.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/decode.h"
#include "app/embedded.h"
#include "app/pixels.h"
#include "image_fixtures.h"
#include "platform/imaging.h"
#include "support/samples.h"
#include "support/temp_folder.h"

namespace {

using decode::DecodedImage;
using decode::DecodeMode;
using fixtures::Rgba;
namespace imaging = platform::imaging;

Rgba pixel(const DecodedImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.rgba.data() + (std::size_t{y} * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

double mean_difference(const DecodedImage& a, const DecodedImage& b) {
  double total = 0;
  for (std::size_t i = 0; i < a.rgba.size(); ++i) total += std::abs(int{a.rgba[i]} - int{b.rgba[i]});
  return total / static_cast<double>(a.rgba.size());
}

// What the imaging layer itself hands back for a thumbnail of that size.
imaging::Pixels source_pixels(const std::string& path, imaging::Codec codec, std::uint32_t size) {
  auto source = imaging::Source::open(path, codec);
  EXPECT_TRUE(source) << path;
  const auto [width, height] = pixels::fit_sides(source->size().width, source->size().height, size);
  auto decoded = source->decode(imaging::FrameSize{width, height});
  EXPECT_TRUE(decoded) << path;
  return decoded ? std::move(*decoded) : imaging::Pixels{};
}

// A thumbnail through the whole decoding route, checked for its sides; scaled down in
// every case here.
DecodedImage thumbnail_of(const std::string& path, std::uint32_t size, std::uint32_t width, std::uint32_t height) {
  auto image = decode::decode_image(path, DecodeMode::Thumbnail, size);
  EXPECT_TRUE(image) << path << ": " << (image ? std::string() : image.error());
  if (!image) return {};
  EXPECT_EQ(image->width, width) << path;
  EXPECT_EQ(image->height, height) << path;
  EXPECT_TRUE(image->reduced) << path;
  return std::move(*image);
}

// A copy of the sample CR2 whose IFD 0 says another EXIF orientation.
std::string cr2_with_orientation(const testing_support::TempFolder& folder, std::uint16_t orientation) {
  fixtures::Bytes file = fixtures::read_file(testing_support::sample_file("IMG_5952.CR2"));
  fixtures::set_first_ifd_values(file, {{274, orientation}});
  const std::string path = folder / ("IMG_5952_" + std::to_string(orientation) + ".CR2");
  fixtures::write_file(path, file);
  return path;
}

TEST(ThumbnailShortcut, CanonRawThumbnailComesFromTheCameraJpegTurnedLikeTheSensorData) {
  testing_support::TempFolder folder;
  const std::string upright_path = testing_support::sample_file("IMG_5952.CR2");

  // The 1728 × 1152 camera JPEG, DCT-scaled to a quarter, stands for the 3522 × 2348 frame.
  const imaging::Pixels carried = source_pixels(upright_path, imaging::Codec::camera_raw, 256);
  EXPECT_EQ(carried.width, 432U);
  EXPECT_EQ(carried.height, 288U);
  EXPECT_EQ(carried.full.width, 3522U);
  EXPECT_EQ(carried.full.height, 2348U);

  const DecodedImage upright = thumbnail_of(upright_path, 256, 256, 171);
  // The same picture as the camera JPEG decoded whole and fitted.
  auto preview = embedded::decode_embedded_preview(upright_path, DecodeMode::Thumbnail, 256);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_LT(mean_difference(upright, *preview), 2.0);

  for (const std::uint16_t orientation : {std::uint16_t{3}, std::uint16_t{6}, std::uint16_t{8}}) {
    const pixels::Picture expected =
        pixels::orient(pixels::Picture{upright.rgba, upright.width, upright.height}, orientation);
    const DecodedImage turned =
        thumbnail_of(cr2_with_orientation(folder, orientation), 256, expected.width, expected.height);
    EXPECT_TRUE(turned.rgba == expected.rgba) << orientation;
  }
}

TEST(ThumbnailShortcut, CanonRawThumbnailLargerThanTheCameraJpegIsProcessedFromTheSensor) {
  const std::string path = testing_support::sample_file("IMG_5952.CR2");
  // 2000 × 1333 is beyond the camera JPEG and beyond half size: the whole frame.
  const imaging::Pixels processed = source_pixels(path, imaging::Codec::camera_raw, 2000);
  EXPECT_EQ(processed.width, 3522U);
  EXPECT_EQ(processed.height, 2348U);
  const DecodedImage thumbnail = thumbnail_of(path, 2000, 2000, 1333);

  // The camera JPEG shows the sensor data's scene the same way up: at 256, it is far
  // nearer to the processed picture than to that picture turned half round.
  const DecodedImage shortcut = thumbnail_of(path, 256, 256, 171);
  const pixels::Picture small =
      pixels::resize_area({thumbnail.rgba, thumbnail.width, thumbnail.height}, shortcut.width, shortcut.height);
  const DecodedImage processed_small{small.rgba, small.width, small.height, true};
  const pixels::Picture turned = pixels::orient(small, 3);
  const DecodedImage processed_turned{turned.rgba, turned.width, turned.height, true};
  EXPECT_LT(mean_difference(shortcut, processed_small) * 2, mean_difference(shortcut, processed_turned));
}

Rgba inverted(Rgba colour) {
  return {static_cast<std::uint8_t>(255 - colour.r), static_cast<std::uint8_t>(255 - colour.g),
          static_cast<std::uint8_t>(255 - colour.b), colour.a};
}

void expect_near(Rgba actual, Rgba expected, const std::string& what) {
  EXPECT_NEAR(actual.r, expected.r, 24) << what;
  EXPECT_NEAR(actual.g, expected.g, 24) << what;
  EXPECT_NEAR(actual.b, expected.b, 24) << what;
  EXPECT_EQ(actual.a, expected.a) << what;
}

TEST(ThumbnailShortcut, HeifThumbnailItemStandsInOnlyWhenItCoversTheSizeAtThePrimarysAspect) {
  testing_support::TempFolder folder;
  const std::uint32_t width = 600, height = 400;
  const fixtures::Painter primary = fixtures::quadrant_painter(width, height);
  // The thumbnail item shows the primary's quadrants in inverted colours, so every
  // corner tells which picture was decoded and how it was turned.
  const fixtures::Painter negative = [&](std::uint32_t x, std::uint32_t y) { return inverted(primary(x, y)); };
  struct Case {
    const char* name;
    std::uint16_t transform;
    std::uint32_t thumbnail_side;      // 0: no thumbnail item
    bool square_thumbnail;             // painted 600 × 600: another aspect
    std::uint32_t size;                // the asked thumbnail size
    bool from_thumbnail;
    std::uint32_t decoded_width;       // what the imaging layer hands back
    std::uint32_t width, height;       // the thumbnail's sides
  };
  const Case cases[] = {
      // 320 × 212 after libheif's rounding: 0.6% off the primary's 3:2.
      {"thumbnail item covers 256", 1, 320, false, 256, true, 320, 256, 171},
      {"thumbnail item smaller than 400", 1, 320, false, 400, false, 600, 400, 267},
      {"no thumbnail item: decoded whole and shrunk", 1, 0, false, 256, false, 300, 256, 171},
      {"square thumbnail item of a 3:2 picture", 1, 320, true, 256, false, 300, 256, 171},
      {"both turned by the file's rotation", 6, 320, false, 256, true, 212, 171, 256},
      {"no thumbnail item, turned", 6, 0, false, 256, false, 200, 171, 256},
  };
  for (const Case& c : cases) {
    fixtures::HeicSpec spec;
    spec.transform = c.transform;
    spec.thumbnail_side = c.thumbnail_side;
    spec.thumbnail_paint = negative;
    if (c.square_thumbnail) spec.thumbnail_width = spec.thumbnail_height = width;
    const std::string path = folder / (std::string(c.name) + ".heic");
    fixtures::write_file(path, fixtures::heic(width, height, primary, spec));

    EXPECT_EQ(source_pixels(path, imaging::Codec::heif, c.size).width, c.decoded_width) << c.name;
    auto view = decode::decode_image(path, DecodeMode::View, 0);
    ASSERT_TRUE(view) << c.name << ": " << view.error();
    const DecodedImage thumbnail = thumbnail_of(path, c.size, c.width, c.height);
    if (thumbnail.rgba.empty()) continue;
    // Corners, an eighth in from each side: the view's colour, inverted when the
    // thumbnail item was used.
    for (const auto& [fx, fy] : {std::pair{1, 1}, {7, 1}, {1, 7}, {7, 7}}) {
      const Rgba shown = pixel(*view, view->width * fx / 8, view->height * fy / 8);
      const Rgba expected = c.from_thumbnail ? inverted(shown) : shown;
      expect_near(pixel(thumbnail, thumbnail.width * fx / 8, thumbnail.height * fy / 8), expected,
                  std::string(c.name) + " corner " + std::to_string(fx) + "," + std::to_string(fy));
    }
  }
}

}  // namespace
