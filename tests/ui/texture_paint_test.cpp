// Display tiers, the frame of an animation at a given time, and the painted mesh.
#include "ui/textures.h"

#include "toolkit/null_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace {

using namespace textures;

catalog::Photo photo(std::vector<std::string> files, float aspect) {
  catalog::Photo result;
  result.files = std::move(files);
  result.aspect = aspect;
  return result;
}

TEST(DisplaySizeTier, ChoosesTheTierByTheFittedLongerSideInPixels) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float aspect;
    std::uint8_t turns;
    float width, height, pixels_per_point;
    std::uint32_t tier;
  } cases[] = {
      {1.5f, 0, 1000, 800, 1, 1600},   // s = min(666.67, 800): longer side 1000
      {1.5f, 0, 1000, 800, 2, 3200},   // 2000 pixels
      {1.5f, 1, 1000, 800, 1, 800},    // (1, 1.5): s = min(1000, 533.33), longer side 800
      {1.5f, 5, 1000, 800, 1, 800},    // turns count modulo 4
      {1.0f, 0, 800, 800, 1, 800},     // exactly 800
      {1.0f, 0, 800.5f, 900, 1, 1600}, // 800.5
      {1.0f, 0, 1600, 1600, 1, 1600},
      {1.0f, 0, 3200, 3200, 1, 3200},
      {1.0f, 0, 5000, 5000, 1, 4096},  // beyond the largest tier
      {1.0f, 0, 2500, 2500, 2, 4096},
      {1.5f, 0, nan, 800, 1, 1600},    // the height alone: s = 800, longer side 1200
      {1.5f, 0, 1000, 800, nan, 4096}, // not a number
      {1.0f, 0, 0, 0, 1, 800},
  };
  for (const auto& c : cases) {
    const auto tier = display_size_tier(photo({"/p/a.jpg"}, c.aspect), c.turns, c.width, c.height, c.pixels_per_point);
    EXPECT_EQ(tier, c.tier) << "aspect " << c.aspect << " turns " << int(c.turns) << " area " << c.width << " x "
                            << c.height << " at " << c.pixels_per_point;
  }
}

TEST(DisplaySizeTier, AGifIsAlwaysAskedAtItsNativeSize) {
  for (std::uint8_t turns = 0; turns < 4; ++turns) {
    EXPECT_EQ(display_size_tier(photo({"/p/a.GIF"}, 1.5f), turns, 5000, 5000, 2), 0u);
    EXPECT_EQ(display_size_tier(photo({"/p/a.gif"}, 1.5f), turns, 10, 10, 1), 0u);
  }
  // The representative file decides: a JPEG beside the GIF stands for the photo.
  EXPECT_EQ(display_size_tier(photo({"/p/a.gif", "/p/a.jpg"}, 1.5f), 0, 1000, 800, 1), 1600u);
}

TEST(AnimationFrame, PicksTheFrameDueAndTheTimeOfTheNextChange) {
  animation::AnimationTimeline endless{{100, 200, 300}, false, 0};
  animation::AnimationTimeline twice{{100, 200, 300}, true, 2};
  struct Case {
    const animation::AnimationTimeline* timeline;
    double start, now;  // seconds
    std::size_t frame;
    std::optional<std::uint64_t> redraw_ms;
  } cases[] = {
      {&endless, 0, 0.000, 0, 100},
      {&endless, 0, 0.100, 1, 100},  // frame 0 ends at 100
      {&endless, 0, 0.250, 2, 50},
      {&endless, 0, 0.300, 0, 100},  // the second pass
      {&endless, 10, 9.0, 0, 100},   // before the start counts as 0
      {&twice, 0, 0.599, 2, 1},
      {&twice, 0, 0.600, 2, std::nullopt},  // two loops played: rests on the last frame
      {&twice, 0, 500.0, 2, std::nullopt},
      {&twice, 0, 0.450, 1, 50},
  };
  for (const auto& c : cases) {
    const auto frame = animation_frame(*c.timeline, c.start, c.now);
    EXPECT_EQ(frame.index, c.frame) << "at " << c.now;
    EXPECT_EQ(frame.redraw_after_ms, c.redraw_ms) << "at " << c.now;
  }
}

TEST(AnimationFrame, DegenerateTimelinesAndTimesAskForNoFramesOrStayInRange) {
  EXPECT_EQ(animation_frame({}, 0, 5).index, 0u);
  EXPECT_FALSE(animation_frame({}, 0, 5).redraw_after_ms);
  const animation::AnimationTimeline zero{{0, 0}, false, 0};
  EXPECT_EQ(animation_frame(zero, 0, 5).index, 1u);
  EXPECT_FALSE(animation_frame(zero, 0, 5).redraw_after_ms);

  const animation::AnimationTimeline endless{{100, 200, 300}, false, 0};
  EXPECT_EQ(animation_frame(endless, 0, std::numeric_limits<double>::quiet_NaN()).index, 0u);
  // Beyond 64 bits of milliseconds: the largest value, 18446744073709551615 % 300 = 15.
  const auto far = animation_frame(endless, 0, 1e300);
  EXPECT_EQ(far.index, 0u);
  EXPECT_EQ(far.redraw_after_ms, 85u);
  // A loop count whose playing time does not fit 64 bits never finishes.
  const animation::AnimationTimeline long_loops{{std::uint64_t{1} << 40}, true, 1u << 30};
  EXPECT_TRUE(animation_frame(long_loops, 0, 1e12).redraw_after_ms);
}

TEST(TextureMesh, TurnsTheTextureClockwiseByQuarterTurns) {
  const toolkit::Rect rect{{10, 20}, {110, 70}};
  const ImVec2 top_left(0, 0), top_right(1, 0), bottom_right(1, 1), bottom_left(0, 1);
  // The texture coordinates at the rectangle's corners: top-left, top-right, bottom-right, bottom-left.
  const std::array<std::array<ImVec2, 4>, 4> expected = {{
      {top_left, top_right, bottom_right, bottom_left},
      {bottom_left, top_left, top_right, bottom_right},  // the texture's top-left lands top-right
      {bottom_right, bottom_left, top_left, top_right},
      {top_right, bottom_right, bottom_left, top_left},
  }};
  for (std::uint8_t q = 0; q < 8; ++q) {
    const TextureMesh mesh = texture_mesh(rect, q);
    const ImVec2 corners[] = {{10, 20}, {110, 20}, {110, 70}, {10, 70}};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(mesh.vertices[i].position.x, corners[i].x);
      EXPECT_EQ(mesh.vertices[i].position.y, corners[i].y);
      EXPECT_EQ(mesh.vertices[i].uv.x, expected[q % 4][i].x) << "q " << int(q) << " vertex " << i;
      EXPECT_EQ(mesh.vertices[i].uv.y, expected[q % 4][i].y) << "q " << int(q) << " vertex " << i;
      EXPECT_EQ(mesh.vertices[i].colour, IM_COL32_WHITE);
    }
    EXPECT_EQ(mesh.indices, (std::array<std::uint32_t, 6>{0, 1, 2, 0, 2, 3}));
  }
}

struct PaintApp final : toolkit::App {
  std::function<void(toolkit::Context&)> paint;
  void update(toolkit::Context& context, const toolkit::FrameInfo&) override {
    if (paint) paint(context);
  }
};

class PaintTextureTest : public ::testing::Test {
 protected:
  PaintTextureTest()
      : host({}, [this](toolkit::CreationContext&) {
          auto owned = std::make_unique<PaintApp>();
          app = owned.get();
          return owned;
        }) {}

  toolkit::TextureHandle texture(int width, int height) {
    return *host.context().create_texture("t", width, height,
                                          std::vector<std::uint8_t>(std::size_t(width) * height * 4, 0xff));
  }

  // Paints once in a frame `seconds` long and returns the textured vertices it added.
  std::vector<ImDrawVert> paint(const FoundTexture& found, std::uint8_t turns, double seconds, ImTextureID* used) {
    std::vector<ImDrawVert> vertices;
    app->paint = [&](toolkit::Context& context) {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({400, 300});
      ImGui::Begin("paint", nullptr, ImGuiWindowFlags_NoDecoration);
      ImDrawList& list = *ImGui::GetWindowDrawList();
      const int first_vertex = list.VtxBuffer.Size;
      const ImTextureID before = list._CmdHeader.TextureId;
      paint_texture(context, list, toolkit::Rect{{10, 20}, {110, 70}}, found, turns);
      for (int i = first_vertex; i < list.VtxBuffer.Size; ++i) vertices.push_back(list.VtxBuffer[i]);
      *used = before;
      for (const ImDrawCmd& command : list.CmdBuffer) {
        if (command.ElemCount > 0 && command.TextureId != before) *used = command.TextureId;
      }
      ImGui::End();
    };
    toolkit::ScriptedFrame frame;
    frame.seconds = seconds;
    host.run_frame(std::move(frame));
    app->paint = nullptr;
    return vertices;
  }

  PaintApp* app = nullptr;
  toolkit::NullHost host;
};

TEST_F(PaintTextureTest, AStillTextureIsOneQuadTurnedByItsQuarterTurns) {
  const auto still = texture(4, 2);
  ImTextureID used = nullptr;
  const auto vertices = paint(FoundTexture{still}, 1, 1.0 / 60, &used);
  ASSERT_EQ(vertices.size(), 4u);
  EXPECT_EQ(used, still->id());
  EXPECT_EQ(vertices[1].pos.x, 110.0f);
  EXPECT_EQ(vertices[1].pos.y, 20.0f);
  EXPECT_EQ(vertices[1].uv.x, 0.0f);  // the texture's top-left at the top-right corner
  EXPECT_EQ(vertices[1].uv.y, 0.0f);
  EXPECT_FALSE(host.delayed_redraw_seconds());
}

TEST_F(PaintTextureTest, AnAnimationPaintsTheFrameDueAndAsksForTheNextChange) {
  auto animated = std::make_shared<AnimatedTexture>();
  animated->frames = {texture(2, 2), texture(2, 2), texture(2, 2)};
  animated->timeline = {{100, 200, 300}, true, 1};
  host.run_frame();
  animated->start = host.context().input_time();

  ImTextureID used = nullptr;
  const auto painted = std::chrono::steady_clock::now();
  paint(FoundTexture{AnimatedTextureHandle(animated)}, 0, 0.150, &used);  // 150 ms in
  EXPECT_EQ(used, animated->frames[1]->id());
  const std::optional<double> left = host.delayed_redraw_seconds();
  const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - painted).count();
  ASSERT_TRUE(left);
  // 50 ms, or 51 when the time rounds down, asked for at some moment of the paint: what is left
  // of it is at most that, and with the time since the paint began at least that.
  EXPECT_LE(*left, 0.0515);
  EXPECT_GE(*left + since, 0.0495);

}

TEST_F(PaintTextureTest, AFinishedAnimationRestsOnItsLastFrameAndAsksForNoFrames) {
  auto animated = std::make_shared<AnimatedTexture>();
  animated->frames = {texture(2, 2), texture(2, 2), texture(2, 2)};
  animated->timeline = {{100, 200, 300}, true, 1};
  animated->start = 0.0;
  ImTextureID used = nullptr;
  paint(FoundTexture{AnimatedTextureHandle(animated)}, 0, 0.5, &used);  // the one loop has played
  EXPECT_EQ(used, animated->frames[2]->id());
  EXPECT_FALSE(host.delayed_redraw_seconds());
}

}  // namespace
