#include "app/animation.h"

#include <gtest/gtest.h>

#include "app/decode.h"
#include "image_fixtures.h"
#include "support/temp_folder.h"

namespace {

using animation::load_gif_animation;
using decode::DecodeMode;
using fixtures::Bytes;

constexpr std::uint64_t native_budget = 67108864;
constexpr std::uint64_t tier_budget = 16777216;

class GifAnimation : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const Bytes& bytes) {
    const std::string path = folder / name;
    fixtures::write_file(path, bytes);
    return path;
  }
  testing_support::TempFolder folder;
};

std::vector<std::uint8_t> pixel(const std::vector<std::uint8_t>& frame, std::uint32_t width, std::uint32_t x,
                                std::uint32_t y) {
  const auto at = frame.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * width + x) * 4);
  return {at, at + 4};
}

TEST(BuildTimeline, SumsDelaysCountingZeroAsOneMillisecond) {
  const animation::AnimationTimeline timeline = animation::build_timeline({100, 0, 20}, true, 4);
  EXPECT_EQ(timeline.ends_ms, (std::vector<std::uint64_t>{100, 101, 121}));
  EXPECT_TRUE(timeline.finite_loops);
  EXPECT_EQ(timeline.loop_count, 4U);
  EXPECT_TRUE(animation::build_timeline({}, false, 0).ends_ms.empty());
}

TEST_F(GifAnimation, HandlesOnlyGifExtensionsAndSeveralFrames) {
  const Bytes two = fixtures::gif_frames(8, 8, 2);
  struct Case {
    std::string name;
    Bytes content;
    bool handled;
  };
  const Case cases[] = {
      {"capitals.GIF", two, true},
      {"named.png", two, false},  // the content is not looked at
      {"single.gif", fixtures::gif_frames(8, 8, 1), false},
  };
  for (const Case& c : cases) {
    auto result = load_gif_animation(write(c.name, c.content), DecodeMode::View, 0, native_budget);
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(result->has_value(), c.handled) << c.name;
  }
}

TEST_F(GifAnimation, DelaysBelowElevenMillisecondsPlayAtOneHundred) {
  struct Case {
    std::vector<std::uint16_t> hundredths;
    std::vector<std::uint64_t> ends;
  };
  const Case cases[] = {
      {{0, 0}, {100, 200}},
      {{1, 2}, {100, 120}},  // 10 ms becomes 100 ms, 20 ms stays
      {{7, 3}, {70, 100}},
  };
  for (const Case& c : cases) {
    fixtures::GifSpec spec{4, 4, {{0, 0, 0}, {255, 255, 255}}, std::nullopt, {}};
    for (std::uint16_t delay : c.hundredths) spec.frames.push_back({0, 0, 4, 4, Bytes(16, 1), delay, 0, -1});
    auto result = load_gif_animation(write("delays.gif", fixtures::gif(spec)), DecodeMode::View, 0, native_budget);
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->timeline.ends_ms, c.ends);
  }
}

TEST_F(GifAnimation, LoopCountFromTheNetscapeExtension) {
  struct Case {
    std::optional<std::uint16_t> loops;
    bool finite;
    std::uint32_t passes;
  };
  const Case cases[] = {{3, true, 4}, {0, false, 0}, {std::nullopt, false, 0}, {1, true, 2}};
  for (const Case& c : cases) {
    fixtures::GifSpec spec{4, 4, {{0, 0, 0}, {255, 255, 255}}, c.loops, {}};
    for (int i = 0; i < 2; ++i) spec.frames.push_back({0, 0, 4, 4, Bytes(16, 1), 5, 0, -1});
    auto result = load_gif_animation(write("loops.gif", fixtures::gif(spec)), DecodeMode::View, 0, native_budget);
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->timeline.finite_loops, c.finite);
    EXPECT_EQ((*result)->timeline.loop_count, c.passes);
  }
}

TEST_F(GifAnimation, CompositesWithDisposalAndTransparency) {
  // Palette: 0 red, 1 blue, 2 green, 3 (transparent in frames 2 and 3).
  fixtures::GifSpec spec{4, 4, {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {9, 9, 9}}, std::nullopt, {}};
  spec.frames.push_back({0, 0, 4, 4, Bytes(16, 0), 5, 1, -1});  // full red, kept
  // Blue 2 × 2 at (1, 1) with a transparent pixel at its top left; disposed to background.
  spec.frames.push_back({1, 1, 2, 2, {3, 1, 1, 1}, 5, 2, 3});
  // Green pixel at (3, 3), restored to the canvas before it afterwards.
  spec.frames.push_back({3, 3, 1, 1, {2}, 5, 3, 3});
  spec.frames.push_back({0, 0, 1, 1, {3}, 5, 1, 3});  // fully transparent
  auto result = load_gif_animation(write("composite.gif", fixtures::gif(spec)), DecodeMode::View, 0, native_budget);
  ASSERT_TRUE(result && *result) << (result ? "" : result.error());
  const auto& frames = (*result)->frames;
  ASSERT_EQ(frames.size(), 4U);
  const std::vector<std::uint8_t> red{255, 0, 0, 255}, blue{0, 0, 255, 255}, green{0, 255, 0, 255}, clear{0, 0, 0, 0};
  EXPECT_EQ(pixel(frames[1], 4, 1, 1), red);  // transparent index shows what was under it
  EXPECT_EQ(pixel(frames[1], 4, 2, 2), blue);
  EXPECT_EQ(pixel(frames[2], 4, 2, 2), clear);  // frame 2's rectangle went back to background
  EXPECT_EQ(pixel(frames[2], 4, 0, 0), red);
  EXPECT_EQ(pixel(frames[2], 4, 3, 3), green);
  EXPECT_EQ(pixel(frames[3], 4, 3, 3), red);  // frame 3 was undone
  EXPECT_EQ(pixel(frames[3], 4, 2, 2), clear);
}

TEST_F(GifAnimation, FramesLowOnATallCanvasAndFramesBesideIt) {
  // Palette: 0 red, 1 blue, 2 green. A 4 × 8 canvas that the frames reach row by row.
  fixtures::GifSpec spec{4, 8, {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}}, std::nullopt, {}};
  spec.frames.push_back({0, 20, 2, 2, Bytes(4, 0), 5, 3, -1});  // wholly below: draws nothing
  spec.frames.push_back({0, 0, 2, 2, Bytes(4, 0), 5, 3, -1});   // red at the top, then undone
  spec.frames.push_back({0, 6, 1, 1, {1}, 5, 2, -1});           // blue low down, then cleared
  spec.frames.push_back({3, 7, 1, 1, {2}, 5, 1, -1});           // green in the last row
  spec.frames.push_back({6, 0, 2, 2, Bytes(4, 1), 5, 1, -1});   // wholly beside: draws nothing
  const std::string path = write("tall.gif", fixtures::gif(spec));
  auto result = load_gif_animation(path, DecodeMode::View, 0, native_budget);
  ASSERT_TRUE(result && *result) << (result ? "" : result.error());
  const auto& frames = (*result)->frames;
  ASSERT_EQ(frames.size(), 5U);
  const std::vector<std::uint8_t> red{255, 0, 0, 255}, blue{0, 0, 255, 255}, green{0, 255, 0, 255}, clear{0, 0, 0, 0};
  for (const auto& frame : frames) ASSERT_EQ(frame.size(), 4U * 8 * 4);
  EXPECT_EQ(frames[0], Bytes(4 * 8 * 4, 0));
  EXPECT_EQ(pixel(frames[1], 4, 1, 1), red);
  EXPECT_EQ(pixel(frames[1], 4, 0, 6), clear);
  EXPECT_EQ(pixel(frames[2], 4, 1, 1), clear);  // back to the canvas before the red frame
  EXPECT_EQ(pixel(frames[2], 4, 0, 6), blue);
  EXPECT_EQ(pixel(frames[3], 4, 0, 6), clear);
  EXPECT_EQ(pixel(frames[3], 4, 3, 7), green);
  EXPECT_EQ(frames[4], frames[3]);

  // Its first frame draws nothing: the still picture is the empty screen.
  for (const DecodeMode mode : {DecodeMode::View, DecodeMode::Thumbnail}) {
    auto still = decode::decode_image(path, mode, 256);
    ASSERT_TRUE(still) << still.error();
    EXPECT_EQ(still->width, 4U);
    EXPECT_EQ(still->height, 8U);
    EXPECT_EQ(still->rgba, Bytes(4 * 8 * 4, 0));
  }
}

TEST_F(GifAnimation, TileSizeScalesFramesAndKeepsTheCanvasSize) {
  auto result = load_gif_animation(write("big.gif", fixtures::gif_frames(640, 480, 2)), DecodeMode::Thumbnail, 320,
                                   tier_budget);
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->width, 320U);
  EXPECT_EQ((*result)->height, 240U);
  EXPECT_EQ((*result)->canvas_width, 640U);
  EXPECT_EQ((*result)->canvas_height, 480U);
  EXPECT_EQ((*result)->frames[0].size(), 320U * 240 * 4);
}

TEST_F(GifAnimation, HalvesEveryFrameOnceTheBudgetIsPassed) {
  // 100 × 500 × 400 × 4 = 80,000,000 bytes > 64 MiB.
  auto result = load_gif_animation(write("long.gif", fixtures::gif_frames(500, 400, 100)), DecodeMode::View, 0,
                                   native_budget);
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->width, 250U);
  EXPECT_EQ((*result)->height, 200U);
  ASSERT_EQ((*result)->frames.size(), 100U);
  for (const auto& frame : (*result)->frames) ASSERT_EQ(frame.size(), 250U * 200 * 4);
  EXPECT_EQ(pixel((*result)->frames[1], 250, 125, 100), (std::vector<std::uint8_t>{0, 0, 255, 255}));
}

TEST_F(GifAnimation, SmallFramesThatCannotBeHalvedFail) {
  // 419 × 40,000 bytes fit in 16 MiB; the 420th frame passes it, and halves of 50 are too small.
  auto fits = load_gif_animation(write("fits.gif", fixtures::gif_frames(100, 100, 419, 2)), DecodeMode::Thumbnail, 640,
                                 tier_budget);
  ASSERT_TRUE(fits && *fits);
  EXPECT_EQ((*fits)->width, 100U);
  auto over = load_gif_animation(write("over.gif", fixtures::gif_frames(100, 100, 420, 2)), DecodeMode::Thumbnail, 640,
                                 tier_budget);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Animation exceeds the display memory budget");
}

// Frames of one pixel on a huge screen: every frame still costs a whole canvas to
// composite and scale, so the work is bounded before any frame is decoded.
Bytes tiny_frames_on_a_wide_screen(std::uint16_t side, std::size_t count) {
  fixtures::GifSpec spec{side, side, {{255, 0, 0}, {0, 0, 255}}, std::nullopt, {}};
  for (std::size_t i = 0; i < count; ++i) {
    spec.frames.push_back({static_cast<std::uint16_t>(i % side), 0, 1, 1, {1}, 2, 3 /* previous */, -1});
  }
  return fixtures::gif(spec);
}

TEST_F(GifAnimation, WorkBeyondTheLimitFailsAndTheFirstFrameStillShows) {
  // 11500 × 11500 pixels and 10,000 frames; and one frame past the limit on a smaller screen.
  const std::uint64_t limit_frames = animation::work_limit / (2000 * 2000);
  const std::string bomb = write("bomb.gif", tiny_frames_on_a_wide_screen(11500, 10000));
  const std::string just_over = write("over.gif", tiny_frames_on_a_wide_screen(2000, limit_frames + 1));
  for (const std::string& path : {bomb, just_over}) {
    for (const auto& [mode, size, budget] :
         {std::tuple{DecodeMode::View, 0U, native_budget}, std::tuple{DecodeMode::Thumbnail, 320U, tier_budget}}) {
      auto result = load_gif_animation(path, mode, size, budget);
      ASSERT_FALSE(result) << path << " at " << size;
      EXPECT_EQ(result.error(), "Animation exceeds the decoding work limit");
    }
  }
  auto still = decode::decode_image(just_over, DecodeMode::Thumbnail, 256);
  ASSERT_TRUE(still) << still.error();
  EXPECT_EQ(still->width, 256U);
}

TEST_F(GifAnimation, EmptyCanvasAndDamagedFilesGiveMessages) {
  Bytes empty = fixtures::gif_frames(4, 4, 2);
  empty[6] = 0;
  empty[7] = 0;  // canvas width 0
  auto none = load_gif_animation(write("empty.gif", empty), DecodeMode::View, 0, native_budget);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Empty GIF canvas");

  // Cut inside the second frame: the decode ends with giflib's text, not silently.
  const Bytes whole = fixtures::gif_frames(64, 64, 2);
  const Bytes cut(whole.begin(), whole.end() - 40);
  auto damaged = load_gif_animation(write("cut.gif", cut), DecodeMode::View, 0, native_budget);
  ASSERT_FALSE(damaged);
  EXPECT_FALSE(damaged.error().empty());

  auto missing = load_gif_animation(folder / "missing.gif", DecodeMode::View, 0, native_budget);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("os error"), std::string::npos) << missing.error();
}

}  // namespace
