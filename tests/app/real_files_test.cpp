// Decoding real files of every kind that can be had here.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/animation.h"
#include "app/decode.h"
#include "app/embedded.h"
#include "support/samples.h"

namespace {

using decode::DecodeMode;
using testing_support::sample_file;

// Gives the largest gap between two bytes at the same position. It stops at the end of the shorter
// buffer, so a difference in size does not show here; the caller checks width and height as well.
int difference(const decode::DecodedImage& a, const decode::DecodedImage& b) {
  int largest = 0;
  for (std::size_t i = 0; i < a.rgba.size() && i < b.rgba.size(); ++i) {
    largest = std::max(largest, std::abs(int{a.rgba[i]} - int{b.rgba[i]}));
  }
  return largest;
}

TEST(RealFiles, EveryFormatDecodesAtItsSize) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
  };
  const Case cases[] = {
      {"sample.jpg", 23, 42},       {"sample.png", 23, 42},     {"sample.bmp", 23, 42},
      {"sample.tif", 23, 42},       {"sample.webp", 23, 42},    {"sample.avif", 23, 42},
      {"windows95.bmp", 320, 400},  {"panoramic.jpg", 10000, 783}, {"sony-alpha-6000.jpg", 6000, 4000},
      {"animated.gif", 320, 320},
  };
  for (const Case& c : cases) {
    const std::string path = sample_file(c.name);
    // View with side 0 must give the full size, with nothing reduced.
    auto view = decode::decode_image(path, DecodeMode::View, 0);
    ASSERT_TRUE(view) << c.name << ": " << view.error();
    EXPECT_EQ(view->width, c.width) << c.name;
    EXPECT_EQ(view->height, c.height) << c.name;
    EXPECT_FALSE(view->reduced) << c.name;
    // The probe gives width over height, 23 / 42 for the small samples. A probe that finds nothing
    // becomes 0, which no case expects.
    EXPECT_FLOAT_EQ(decode::probe_size(path).value_or(0), float(c.width) / float(c.height)) << c.name;
    auto thumbnail = decode::decode_image(path, DecodeMode::Thumbnail, 16);
    ASSERT_TRUE(thumbnail) << c.name << ": " << thumbnail.error();
    // Each sample is longer than 16 on one side, so the longer side must come out at exactly 16.
    EXPECT_EQ(std::max(thumbnail->width, thumbnail->height), 16U) << c.name;
  }
}

TEST(RealFiles, TheEightOrientationsOfOneLetterDecodeAlike) {
  auto upright = decode::decode_image(sample_file("f1-exif.jpg"), DecodeMode::View, 0);
  ASSERT_TRUE(upright) << upright.error();
  ASSERT_EQ(upright->width, 40U);
  ASSERT_EQ(upright->height, 80U);
  // Width and height must match the upright file for each orientation, so those that turn by a
  // quarter must have their sides swapped while decoding.
  for (int n = 2; n <= 8; ++n) {
    const std::string path = sample_file("f" + std::to_string(n) + "-exif.jpg");
    auto image = decode::decode_image(path, DecodeMode::View, 0);
    ASSERT_TRUE(image) << path << ": " << image.error();
    EXPECT_EQ(image->width, 40U) << n;
    EXPECT_EQ(image->height, 80U) << n;
    // JPEG is lossy, so the pixels need not be equal; every byte has to stay within 63 of the
    // upright picture.
    EXPECT_LT(difference(*image, *upright), 64) << "orientation " << n;
    // 40 / 80 = 0.5: the probe has to take the orientation into account just as the decoder does.
    EXPECT_FLOAT_EQ(decode::probe_size(path).value_or(0), 0.5f) << n;
  }
}

TEST(RealFiles, CanonRawDecodesAndCarriesItsJpegPreviews) {
  const std::string path = sample_file("IMG_5952.CR2");
  const auto candidates = embedded::find_preview_candidates(path);
  // Stops here on another count, because the two elements are read by index below.
  ASSERT_EQ(candidates.size(), 2U);
  EXPECT_EQ(candidates[0].width, 160U);
  EXPECT_EQ(candidates[0].height, 120U);
  EXPECT_EQ(candidates[1].width, 1728U);
  EXPECT_EQ(candidates[1].height, 1152U);

  auto preview = embedded::decode_embedded_preview(path, DecodeMode::Thumbnail, 256);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->width, 256U);
  // 256 × 1152 / 1728 = 170.7, rounded to 171. The 160 × 120 preview has another shape, 4 to 3, so
  // this height shows that the larger one was used.
  EXPECT_EQ(preview->height, 171U);

  auto raw = decode::decode_image(path, DecodeMode::Thumbnail, 256);
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ(raw->width, 256U);
  EXPECT_EQ(raw->height, 171U);
  // The thumbnail counts as reduced, the full view further down does not.
  EXPECT_TRUE(raw->reduced);
  auto view = decode::decode_with_wic(path, DecodeMode::View, 0);
  ASSERT_TRUE(view) << view.error();
  EXPECT_GT(view->width, 3000U);
  EXPECT_FALSE(view->reduced);
  EXPECT_NEAR(decode::probe_size(path).value_or(0), 1.5f, 0.01f);
}

TEST(RealFiles, AnimatedGifPlays) {
  auto result = animation::load_gif_animation(sample_file("animated.gif"), DecodeMode::Thumbnail, 160, 16777216);
  ASSERT_TRUE(result) << result.error();
  // Success and an animation are two separate things: the outer result may hold no animation, so
  // both are checked before the frames are read.
  ASSERT_TRUE(*result);
  EXPECT_GE((*result)->frames.size(), 2U);
  EXPECT_EQ((*result)->width, 160U);
  // The frames are scaled to 160 while the canvas width keeps the size in the file, and the
  // timeline holds one end time for each frame.
  EXPECT_EQ((*result)->canvas_width, 320U);
  EXPECT_EQ((*result)->timeline.ends_ms.size(), (*result)->frames.size());
}

}  // namespace

namespace {

// Loader threads and the capture-time worker decode and probe at the same time.
TEST(ConcurrentDecode, ThreadsDecodingAtOnceGetTheSameResults) {
  const std::vector<std::string> paths = {sample_file("IMG_5952.CR2"), sample_file("sample.avif"),
                                          sample_file("f6-exif.jpg"), sample_file("animated.gif"),
                                          sample_file("sample.tif"), sample_file("sample.webp")};
  std::vector<decode::DecodedImage> expected;
  // Decoded one after another before a thread starts, as the reference for the results under load.
  for (const std::string& path : paths) expected.push_back(*decode::decode_image(path, DecodeMode::Thumbnail, 64));
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t round = 0; round < 2 * paths.size(); ++round) {
        // The start is shifted by the thread number, so different files are decoded at the same
        // moment: thread 0 begins with file 0, thread 3 with file 3. In 12 rounds each thread
        // takes each of the 6 files twice.
        const std::size_t i = (round + t) % paths.size();
        auto image = decode::decode_image(paths[i], DecodeMode::Thumbnail, 64);
        (void)decode::probe_size(paths[i]);
        (void)embedded::find_preview_candidates(paths[i]);
        // Threads only count mismatches in an atomic, and the total is judged after the join. A
        // failed decode is tested first, since it has no pixels to compare.
        if (!image || image->rgba != expected[i].rgba) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
