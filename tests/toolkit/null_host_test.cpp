#include "toolkit/null_host.h"
#include "platform/threads.h"
#include "toolkit/painter.h"
#include "toolkit/widgets.h"

#include "toolkit/scripted_app.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <thread>

using namespace toolkit;

namespace {

KeyEvent key(Key which, bool pressed, Modifiers modifiers = {}) { return KeyEvent{which, std::nullopt, pressed, false, modifiers}; }

ScriptedFrame with(std::vector<Event> events, double seconds = 1.0 / 60.0) { return {std::move(events), {}, seconds}; }

PointerButtonEvent click(ImVec2 at, bool pressed) { return PointerButtonEvent{at, PointerButton::primary, pressed, {}}; }

// A host with an App whose hooks each test fills in.
struct NullHostTest : ::testing::Test {
  ScriptedApp* app = nullptr;
  std::unique_ptr<NullHost> host;

  void SetUp() override {
    auto owned = std::make_unique<ScriptedApp>();
    host = std::make_unique<NullHost>(NullHostOptions{}, hand_over(owned, app));
  }
};

// A full-screen window holding one button at a fixed place.
bool button_window(const char* label) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(400, 300));
  ImGui::Begin("main", nullptr, ImGuiWindowFlags_NoDecoration);
  ImGui::SetCursorScreenPos(ImVec2(100, 100));
  const bool clicked = ImGui::Button(label, ImVec2(80, 30));
  ImGui::End();
  return clicked;
}

}  // namespace

TEST_F(NullHostTest, EventsReachTheAppInOrderWithWhatTheRawHookAdded) {
  std::vector<std::size_t> seen_kinds;
  app->on_raw_input = [&](Context&, RawInput& input) {
    EXPECT_EQ(input.events.size(), 3u);
    input.events.push_back(ModifiersChanged{{.ctrl = true}});
  };
  app->on_update = [&](Context& context, const FrameInfo&) {
    for (const Event& event : context.input().events) seen_kinds.push_back(event.index());
    EXPECT_EQ(context.input().dropped_files, std::vector<std::filesystem::path>{"/photos"});
  };
  host->run_frame({{PointerMoved{{5, 5}}, key(Key::a, true), MouseWheel{}}, {"/photos"}, 1.0 / 60.0});
  const std::vector<std::size_t> expected = {Event(PointerMoved{}).index(), Event(KeyEvent{}).index(),
                                             Event(MouseWheel{}).index(), Event(ModifiersChanged{}).index()};
  EXPECT_EQ(seen_kinds, expected);
}

TEST_F(NullHostTest, PressAndReleaseInOneFrameReachImGuiInTwoFrames) {
  std::vector<bool> down, pressed;
  app->on_update = [&](Context&, const FrameInfo&) {
    down.push_back(ImGui::IsKeyDown(static_cast<int>(Key::z)));
    pressed.push_back(ImGui::IsKeyPressed(static_cast<int>(Key::z), false));
  };
  host->run_frame(with({key(Key::z, true), key(Key::z, false)}));
  EXPECT_TRUE(host->take_redraw_request()) << "the carried release needs a frame at once";
  host->run_frame();
  host->run_frame();
  EXPECT_EQ(down, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(pressed, (std::vector<bool>{true, false, false}));
}

TEST_F(NullHostTest, AClickWithinOneFrameStillClicksAButton) {
  int clicks = 0;
  app->on_update = [&](Context&, const FrameInfo&) { clicks += button_window("OK"); };
  host->run_frame(with({PointerMoved{{120, 110}}}));
  host->run_frame(with({click({120, 110}, true), click({120, 110}, false), PointerMoved{{300, 250}}}));
  host->run_frame();
  host->run_frame();
  EXPECT_EQ(clicks, 1);
  // The move after the click waited for the click to finish.
  EXPECT_EQ(ImGui::GetIO().MousePos.x, 300.0f);
}

// The release of a Ctrl+click carried into the next frame keeps its Ctrl there, even when that
// frame's input lets go of the modifiers at once (as the self-test's hook does every frame).
TEST_F(NullHostTest, ACarriedReleaseKeepsItsModifiers) {
  const Modifiers ctrl{.ctrl = true};
  app->on_raw_input = [&](Context&, RawInput& input) { input.events.push_back(ModifiersChanged{}); };
  std::vector<bool> ctrl_at_click;
  app->on_update = [&](Context&, const FrameInfo&) {
    if (button_window("OK")) ctrl_at_click.push_back(ImGui::GetIO().KeyCtrl);
  };
  host->run_frame(with({PointerMoved{{120, 110}}}));
  host->run_frame(with({ModifiersChanged{ctrl}, PointerButtonEvent{{120, 110}, PointerButton::primary, true, ctrl},
                        PointerButtonEvent{{120, 110}, PointerButton::primary, false, ctrl}}));
  for (int i = 0; i < 3; ++i) host->run_frame();
  EXPECT_EQ(ctrl_at_click, std::vector<bool>{true});
  EXPECT_FALSE(ImGui::GetIO().KeyCtrl) << "the modifiers go afterwards";
}

// A click that arrives with the move to it, in one frame, still reaches a widget that lets a
// button overlap it, although another widget had the hover in the frame before.
TEST_F(NullHostTest, AClickArrivingWithItsMoveReachesAnOverlappedWidget) {
  int area_clicks = 0, button_clicks = 0;
  app->on_update = [&](Context&, const FrameInfo&) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("main", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::SetCursorScreenPos(ImVec2(20, 20));
    area_clicks += ImGui::InvisibleButton("area", ImVec2(300, 200), static_cast<ImGuiButtonFlags>(ImGuiButtonFlags_AllowItemOverlap));
    ImGui::SetItemAllowOverlap();
    ImGui::SetCursorScreenPos(ImVec2(30, 30));
    button_clicks += ImGui::Button("on top", ImVec2(40, 20));
    ImGui::End();
  };
  host->run_frame(with({PointerMoved{{40, 40}}}));
  host->run_frame();
  host->run_frame(with({PointerMoved{{200, 150}}, click({200, 150}, true), click({200, 150}, false)}));
  for (int i = 0; i < 3; ++i) host->run_frame();
  EXPECT_EQ(area_clicks, 1);
  EXPECT_EQ(button_clicks, 0);
}

TEST_F(NullHostTest, EventsRemovedByTheHooksDoNotReachWidgets) {
  bool later_widget_saw_press = false;
  float scroll = -1.0f;
  app->on_raw_input = [&](Context&, RawInput& input) {
    std::erase_if(input.events, [](const Event& event) { return std::holds_alternative<MouseWheel>(event); });
  };
  app->on_update = [&](Context& context, const FrameInfo&) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(200, 200));
    ImGui::Begin("list");
    for (int row = 0; row < 100; ++row) ImGui::Text("row %d", row);
    scroll = ImGui::GetScrollY();
    ImGui::End();
    context.remove_key_presses(Key::enter, {});
    later_widget_saw_press = later_widget_saw_press || ImGui::IsKeyPressed(static_cast<int>(Key::enter));
    for (const Event& event : context.input().events) {
      if (const auto* key_event = std::get_if<KeyEvent>(&event); key_event && key_event->pressed) later_widget_saw_press = true;
    }
  };
  host->run_frame(with({PointerMoved{{50, 50}}}));
  host->run_frame(with({MouseWheel{WheelUnit::line, {0, -3}, WheelPhase::move, {}}, key(Key::enter, true)}));
  host->run_frame();
  host->run_frame(with({key(Key::enter, false)}));
  host->run_frame();
  EXPECT_EQ(scroll, 0.0f);
  EXPECT_FALSE(later_widget_saw_press);
}

TEST_F(NullHostTest, UnremovedWheelScrolls) {
  float scroll = 0.0f;
  app->on_update = [&](Context&, const FrameInfo&) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(200, 200));
    ImGui::Begin("list");
    for (int row = 0; row < 100; ++row) ImGui::Text("row %d", row);
    scroll = ImGui::GetScrollY();
    ImGui::End();
  };
  host->run_frame(with({PointerMoved{{50, 50}}}));
  host->run_frame(with({MouseWheel{WheelUnit::line, {0, -1}, WheelPhase::move, {}}}));
  host->run_frame();
  EXPECT_GT(scroll, 0.0f);
}

TEST_F(NullHostTest, ZoomFactorChangesPointsAndFonts) {
  ImVec2 display;
  float font_size = 0.0f;
  app->on_update = [&](Context& context, const FrameInfo&) {
    display = ImGui::GetIO().DisplaySize;
    font_size = ImGui::GetFontSize();
    (void)context;
  };
  host->run_frame();
  EXPECT_EQ(display.x, 1240.0f);
  EXPECT_FLOAT_EQ(font_size, proportional_font_size);
  host->context().set_zoom_factor(1.25f);
  host->run_frame();
  EXPECT_FLOAT_EQ(host->context().pixels_per_point(), 1.25f);
  EXPECT_FLOAT_EQ(display.x, 1240.0f / 1.25f);
  EXPECT_FLOAT_EQ(ImGui::GetIO().DisplayFramebufferScale.x, 1.25f);
  // Rasterized at 1.25 times the pixels, drawn at the same size in points.
  EXPECT_FLOAT_EQ(host->context().fonts().proportional->FontSize, proportional_font_size * 1.25f);
  EXPECT_FLOAT_EQ(font_size, proportional_font_size);
  ASSERT_TRUE(host->context().viewport().inner_rect);
  EXPECT_FLOAT_EQ(host->context().viewport().inner_rect->width(), 992.0f);
  host->context().set_zoom_factor(1.0f);
  host->run_frame();
  EXPECT_EQ(display.x, 1240.0f);
}

// A size is meant in the points of the zoom in force when it is sent, whatever follows it in
// the same frame.
TEST_F(NullHostTest, ASizeSentBeforeAZoomChangeKeepsItsPoints) {
  bool resize = true;
  app->on_update = [&](Context& context, const FrameInfo&) {
    if (!std::exchange(resize, false)) return;
    context.send_viewport_command(InnerSize{{900, 620}});
    context.set_zoom_factor(1.25f);
  };
  host->run_frame();
  host->run_frame();
  ASSERT_TRUE(host->context().viewport().inner_rect);
  EXPECT_FLOAT_EQ(host->context().viewport().inner_rect->width(), 900.0f / 1.25f);
  host->context().set_zoom_factor(1.0f);
  host->run_frame();
  EXPECT_FLOAT_EQ(host->context().viewport().inner_rect->width(), 900.0f);
  EXPECT_FLOAT_EQ(host->context().viewport().inner_rect->height(), 620.0f);
}

TEST_F(NullHostTest, PointerPositionFollowsTheEventsFromTheUpdateOn) {
  std::optional<ImVec2> in_hook, in_update;
  app->on_raw_input = [&](Context& context, RawInput&) { in_hook = context.pointer_position(); };
  app->on_update = [&](Context& context, const FrameInfo&) { in_update = context.pointer_position(); };
  host->run_frame(with({PointerMoved{{10, 20}}}));
  EXPECT_FALSE(in_hook);
  ASSERT_TRUE(in_update);
  EXPECT_EQ(in_update->y, 20.0f);
  host->run_frame(with({PointerGone{}}));
  ASSERT_TRUE(in_hook);
  EXPECT_EQ(in_hook->x, 10.0f);
  EXPECT_FALSE(in_update);
}

TEST_F(NullHostTest, CommandsAndRedrawRequests) {
  app->on_update = [&](Context& context, const FrameInfo&) {
    context.send_viewport_command(InnerSize{{800, 600}});
    context.send_viewport_command(Fullscreen{true});
    context.request_redraw_after(std::chrono::milliseconds(100));
    context.request_redraw_after(std::chrono::milliseconds(50));
  };
  const auto ran = std::chrono::steady_clock::now();
  host->run_frame();
  EXPECT_EQ(host->commands().size(), 2u);
  const std::optional<double> delay = host->delayed_redraw_seconds();
  const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - ran).count();
  ASSERT_TRUE(delay);
  // The earlier of the two, asked for during the frame: what is left of it is at most 50 ms,
  // and with the time since the frame began at least 50 ms.
  EXPECT_LE(*delay, 0.05);
  EXPECT_GE(*delay + since, 0.0499);
  app->on_update = nullptr;
  host->take_redraw_request();
  std::thread([requester = host->context().redraw_requester()] { requester.request_redraw(); }).join();
  EXPECT_TRUE(host->take_redraw_request());
  host->run_frame();
  EXPECT_EQ(host->context().viewport().inner_rect->width(), 800.0f);
  EXPECT_EQ(host->context().viewport().fullscreen, true);
  EXPECT_FALSE(host->close_requested());
  app->on_update = [](Context& context, const FrameInfo&) { context.send_viewport_command(Close{}); };
  host->run_frame();
  EXPECT_TRUE(host->close_requested());
}

TEST_F(NullHostTest, ReleasedTexturesArePooledAFrameLaterAndReusedBySize) {
  std::vector<std::uint8_t> small(4 * 4 * 4, 255), other(8 * 4 * 4, 255);
  Context& context = host->context();
  host->run_frame();
  auto first = context.create_texture("a", 4, 4, small);
  ASSERT_TRUE(first);
  const ImTextureID first_id = (*first)->id();
  first->reset();
  EXPECT_EQ(context.texture_stats().pooled, 0u) << "still drawable in the frame that released it";
  host->run_frame();
  EXPECT_EQ(context.texture_stats().pooled, 1u);
  auto wrong_size = context.create_texture("b", 8, 4, other);
  auto same_size = context.create_texture("c", 4, 4, small);
  EXPECT_EQ((*same_size)->id(), first_id);
  EXPECT_NE((*wrong_size)->id(), first_id);
  const TextureStats stats = context.texture_stats();
  EXPECT_EQ(stats.created, 2u);
  EXPECT_EQ(stats.reused, 1u);
  EXPECT_EQ(stats.live, 2u);
  EXPECT_EQ(stats.destroyed, 0u);
}

TEST_F(NullHostTest, TexturesTooLargeForTheGpuFailWithAMessage) {
  host->run_frame();
  std::vector<std::uint8_t> row(20000 * 4);
  auto texture = host->context().create_texture("wide", 20000, 1, row);
  ASSERT_FALSE(texture);
  EXPECT_EQ(texture.error(), "Texture of 20000 x 1 pixels exceeds the GPU limit of 16384 pixels a side");
}

TEST_F(NullHostTest, ModalBackdropTakesClicksMeantForWhatIsBehind) {
  int behind = 0, inside = 0;
  bool modal = true;
  app->on_update = [&](Context&, const FrameInfo&) {
    behind += button_window("behind");
    if (!modal) return;
    begin_modal("ask", IM_COL32(0, 0, 0, 128));
    inside += ImGui::Button("inside", ImVec2(80, 30));
    end_modal();
  };
  host->run_frame();
  host->run_frame();
  for (int frame = 0; frame < 2; ++frame) host->run_frame(with({PointerMoved{{120, 110}}, click({120, 110}, true)}));
  host->run_frame(with({click({120, 110}, false)}));
  host->run_frame();
  EXPECT_EQ(behind, 0);
  // The dialog is centred on the 1240 x 820 screen.
  host->run_frame(with({PointerMoved{{620, 410}}}));
  host->run_frame(with({click({620, 410}, true), click({620, 410}, false)}));
  host->run_frame();
  EXPECT_EQ(inside, 1);
  modal = false;
  host->run_frame();
  host->run_frame(with({PointerMoved{{120, 110}}}));
  host->run_frame(with({click({120, 110}, true), click({120, 110}, false)}));
  host->run_frame();
  EXPECT_EQ(behind, 1) << "the closed dialog leaves the button free";
}

TEST_F(NullHostTest, AnchoredAreaSitsAtItsEdge) {
  ImVec2 min, max;
  app->on_update = [&](Context&, const FrameInfo&) {
    begin_anchored_area("notice", Anchor::right_bottom, ImVec2(-10, -20));
    ImGui::Dummy(ImVec2(100, 40));
    min = ImGui::GetWindowPos();
    max = ImVec2(min.x + ImGui::GetWindowWidth(), min.y + ImGui::GetWindowHeight());
    end_anchored_area();
  };
  for (int frame = 0; frame < 3; ++frame) host->run_frame();
  EXPECT_FLOAT_EQ(max.x, 1230.0f);
  EXPECT_FLOAT_EQ(max.y, 800.0f);
}

TEST_F(NullHostTest, AnimatedScrollReachesItsTargetAndStops) {
  bool start = true, moving = true;
  float scroll = 0.0f;
  app->on_update = [&](Context& context, const FrameInfo&) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 300));
    ImGui::Begin("scroll");
    ImGui::Dummy(ImVec2(100, 5000));
    if (start && ImGui::GetScrollMaxY() > 0) {
      animate_scroll_to(context, 1000.0f);
      start = false;
    }
    moving = advance_scroll_animation(context);
    scroll = ImGui::GetScrollY();
    ImGui::End();
  };
  host->run_frame();
  host->run_frame();
  host->run_frame(with({}, 0.05));
  host->run_frame(with({}, 0.05));
  EXPECT_TRUE(moving);
  EXPECT_GT(scroll, 0.0f);
  EXPECT_LT(scroll, 1000.0f);
  for (int frame = 0; frame < 10; ++frame) host->run_frame(with({}, 0.05));
  EXPECT_FALSE(moving);
  EXPECT_FLOAT_EQ(scroll, 1000.0f);
}

TEST_F(NullHostTest, TooltipShowsOnlyOverItsRectangle) {
  std::vector<bool> shown;
  app->on_update = [&](Context&, const FrameInfo&) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("tips");
    shown.push_back(tooltip_on_rect(ImVec2(10, 10), ImVec2(50, 50), "Keep photo · ArrowUp"));
    ImGui::End();
  };
  host->run_frame();
  host->run_frame(with({PointerMoved{{30, 30}}}));
  host->run_frame(with({PointerMoved{{60, 30}}}));
  host->run_frame(with({PointerMoved{{49, 49}}}));
  EXPECT_EQ(shown, (std::vector<bool>{false, true, false, true}));
}

TEST_F(NullHostTest, PainterMeshesAndConcaveFills) {
  app->on_update = [&](Context&, const FrameInfo&) {
    ImDrawList* list = ImGui::GetForegroundDrawList();
    const MeshVertex quad[] = {{{0, 0}, {0, 0}, IM_COL32_WHITE}, {{10, 0}, {1, 0}, IM_COL32_WHITE},
                               {{10, 10}, {1, 1}, IM_COL32_WHITE}, {{0, 10}, {0, 1}, IM_COL32_WHITE}};
    const std::uint32_t indices[] = {0, 1, 2, 0, 2, 3};
    add_textured_mesh(*list, reinterpret_cast<ImTextureID>(std::uintptr_t{77}), quad, indices);
    // An L shape, clockwise and then anticlockwise: six corners, four triangles each way.
    const ImVec2 l_shape[] = {{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 30}, {0, 30}};
    add_concave_poly_filled(*list, l_shape, IM_COL32(255, 0, 0, 255));
    const ImVec2 reversed[] = {{0, 30}, {10, 30}, {10, 10}, {20, 10}, {20, 0}, {0, 0}};
    add_concave_poly_filled(*list, reversed, IM_COL32(255, 0, 0, 255));
  };
  host->run_frame();
  const ImDrawData* data = ImGui::GetDrawData();
  ASSERT_NE(data, nullptr);
  const ImDrawList* foreground = data->CmdLists[data->CmdListsCount - 1];
  ASSERT_GE(foreground->CmdBuffer.Size, 2);
  EXPECT_EQ(foreground->CmdBuffer[0].TextureId, reinterpret_cast<ImTextureID>(std::uintptr_t{77}));
  EXPECT_EQ(foreground->CmdBuffer[0].ElemCount, 6u);
  EXPECT_EQ(foreground->VtxBuffer[2].uv.x, 1.0f);
  EXPECT_EQ(foreground->CmdBuffer[1].ElemCount, 24u);
  // Every triangle of the fill lies inside the L: none covers the missing square's centre.
  for (unsigned i = 6; i < 30; i += 3) {
    const ImVec2 a = foreground->VtxBuffer[foreground->IdxBuffer[static_cast<int>(i)]].pos;
    const ImVec2 b = foreground->VtxBuffer[foreground->IdxBuffer[static_cast<int>(i) + 1]].pos;
    const ImVec2 c = foreground->VtxBuffer[foreground->IdxBuffer[static_cast<int>(i) + 2]].pos;
    const float centre_x = (a.x + b.x + c.x) / 3.0f, centre_y = (a.y + b.y + c.y) / 3.0f;
    EXPECT_FALSE(centre_x > 10.0f && centre_y > 10.0f) << i;
  }
}

TEST(NullHostLifetime, ExitHookRunsOnceBeforeTheAppGoes) {
  int exits = 0;
  ScriptedApp* app = nullptr;
  auto owned = std::make_unique<ScriptedApp>();
  owned->on_exit_hook = [&] { ++exits; };
  {
    NullHost host(NullHostOptions{}, hand_over(owned, app));
    host.run_frame();
    EXPECT_EQ(exits, 0);
  }
  EXPECT_EQ(exits, 1);
}

TEST_F(NullHostTest, TheNextFrameGetsTheCpuTimeThisFrameUsedNotItsWaiting) {
  using namespace std::chrono_literals;
  std::vector<std::optional<float>> seen;
  int frame = 0;
  app->on_update = [&](Context&, const FrameInfo& info) {
    seen.push_back(info.cpu_seconds);
    ++frame;
    if (frame == 1) {
      // Busy for 30 ms of this thread's own CPU time, however long that takes on a loaded machine.
      const auto start = platform::thread_cpu_time();
      ASSERT_TRUE(start);
      while (*platform::thread_cpu_time() - *start < 30ms) {
      }
    }
    if (frame == 2) std::this_thread::sleep_for(80ms);
  };
  host->run_frame();
  host->run_frame();
  host->run_frame();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0]) << "nothing was measured before the first frame";
  ASSERT_TRUE(seen[1] && seen[2]);
  EXPECT_GE(*seen[1], 0.030f);
  EXPECT_LT(*seen[2], 0.040f) << "80 ms asleep are not CPU time";
}
