// The skip rule on real ImGui draw data from the windowless host: which frames are presented.
#include "toolkit/frame_skip.h"
#include "toolkit/null_host.h"

#include "toolkit/scripted_app.h"

#include <gtest/gtest.h>

using namespace toolkit;

namespace {

// What the test's App draws: a text, a textured quad and a clipped rectangle.
struct Scene {
  ImVec2 quad_at{40.0f, 40.0f};
  std::uintptr_t texture = 7;
  ImVec4 clip{0.0f, 0.0f, 300.0f, 200.0f};
  const char* text = "idle";
};

class FrameSkip : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<ScriptedApp>();
    owned->on_update = [this](Context&, const FrameInfo&) {
      ImDrawList& list = *ImGui::GetBackgroundDrawList();
      list.AddText(ImVec2(4.0f, 4.0f), IM_COL32_WHITE, scene.text);
      list.AddImage(reinterpret_cast<ImTextureID>(scene.texture), scene.quad_at,
                    ImVec2(scene.quad_at.x + 64.0f, scene.quad_at.y + 48.0f));
      list.PushClipRect(ImVec2(scene.clip.x, scene.clip.y), ImVec2(scene.clip.z, scene.clip.w));
      list.AddRectFilled(ImVec2(100.0f, 100.0f), ImVec2(400.0f, 300.0f), IM_COL32(20, 30, 40, 255));
      list.PopClipRect();
    };
    host = std::make_unique<NullHost>(NullHostOptions{}, hand_over(owned, app));
  }

  // Runs one frame of the scene and asks the rule about it.
  bool presented() {
    host->run_frame();
    return frame.needs_present(*ImGui::GetDrawData(), surroundings);
  }

  ScriptedApp* app = nullptr;
  std::unique_ptr<NullHost> host;
  Scene scene;
  FrameSurroundings surroundings{1240, 820, ImVec4(0.0f, 0.0f, 0.0f, 1.0f), 3};
  PresentedFrame frame;
};

TEST_F(FrameSkip, AnUnchangedFrameIsNotPresentedAndAnyChangeIs) {
  struct Case {
    const char* change;
    void (*apply)(Scene&, FrameSurroundings&, PresentedFrame&);
  } cases[] = {
      {"a vertex moved", [](Scene& s, FrameSurroundings&, PresentedFrame&) { s.quad_at.x += 0.5f; }},
      {"another texture", [](Scene& s, FrameSurroundings&, PresentedFrame&) { s.texture = 8; }},
      {"a clip rectangle", [](Scene& s, FrameSurroundings&, PresentedFrame&) { s.clip.z -= 1.0f; }},
      {"other text", [](Scene& s, FrameSurroundings&, PresentedFrame&) { s.text = "busy"; }},
      {"a texture's content", [](Scene&, FrameSurroundings& f, PresentedFrame&) { ++f.texture_version; }},
      {"the framebuffer's size", [](Scene&, FrameSurroundings& f, PresentedFrame&) { f.framebuffer_width -= 10; }},
      {"the clear colour", [](Scene&, FrameSurroundings& f, PresentedFrame&) { f.clear_color.x = 0.5f; }},
      {"an expose", [](Scene&, FrameSurroundings&, PresentedFrame& p) { p.invalidate(); }},
  };
  EXPECT_TRUE(presented()) << "the first frame";
  EXPECT_FALSE(presented());
  EXPECT_FALSE(presented());
  for (const Case& c : cases) {
    c.apply(scene, surroundings, frame);
    EXPECT_TRUE(presented()) << c.change;
    EXPECT_FALSE(presented()) << c.change << ", then nothing new";
  }
}

TEST_F(FrameSkip, AFrameIsComparedWithTheLastPresentedOneNotTheLastSkippedOne) {
  EXPECT_TRUE(presented());
  scene.text = "busy";
  EXPECT_TRUE(presented());
  scene.text = "idle";
  EXPECT_TRUE(presented()) << "back to what an older frame showed is still a change";
  EXPECT_FALSE(presented());
}

}  // namespace
