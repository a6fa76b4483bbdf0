// Tests that open a real window; they need an X display (the test script runs them under Xvfb).
#include "toolkit/painter.h"
#include "toolkit/toolkit.h"
#include "toolkit/widgets.h"
#include "toolkit/x11_errors.h"
#include "toolkit/x11_windows.h"

#include "toolkit/scripted_app.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

#include <memory>
#include <thread>

// Last: its macros (None, Status) would clash with the headers above.
#include <X11/Xlib.h>

extern char** environ;

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
using LeakCheckPause = __lsan::ScopedDisabler;
#else
struct LeakCheckPause {};
#endif

using namespace toolkit;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

// The size in pixels of the display's screen, which full screen fills: the tests run on any.
ImVec2 screen_size() {
  const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) return {};
  const int screen = DefaultScreen(display.get());
  return {static_cast<float>(DisplayWidth(display.get(), screen)), static_cast<float>(DisplayHeight(display.get(), screen))};
}

// Output of a fixed command line (no outside input reaches it).
std::string command_output(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  while (std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, count);
  pclose(pipe);
  return output;
}

bool window_manager_running() {
  return command_output("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos;
}

// Starts openbox in the test's display unless a window manager already runs there, and stops
// the one it started.
class WindowManager {
 public:
  WindowManager() {
    if (window_manager_running()) return;
    char program[] = "openbox";
    char option[] = "--sm-disable";
    char* argv[] = {program, option, nullptr};
    if (posix_spawnp(&pid_, "openbox", nullptr, nullptr, argv, environ) != 0) {
      pid_ = 0;
      return;
    }
    for (int attempt = 0; attempt < 100 && !window_manager_running(); ++attempt) std::this_thread::sleep_for(30ms);
  }
  ~WindowManager() {
    if (pid_ == 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    // openbox leaves its check window's id on the root; GLFW 3.3's glfwInit then returns from
    // its probe of that vanished window holding its X error handler, and its next grab asserts.
    command_output("xprop -root -remove _NET_SUPPORTING_WM_CHECK 2>&1");
  }
  bool running() const { return window_manager_running(); }

 private:
  pid_t pid_ = 0;
};

std::vector<std::uint8_t> solid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> pixels;
  for (int index = 0; index < width * height; ++index) pixels.insert(pixels.end(), {r, g, b, 255});
  return pixels;
}

quillmar::Result<void> run_scripted(const std::string& title, std::unique_ptr<ScriptedApp> app,
                                    ImVec2 size = ImVec2(640, 400)) {
  WindowOptions options;
  options.title = title;
  options.inner_size = size;
  options.min_inner_size = ImVec2(320, 200);
  IconImage icon{16, 16, solid(16, 16, 200, 40, 40)};
  options.icon = icon;
  return run_native("quillmar-toolkit-test", std::move(options),
                    [app = std::move(app)](CreationContext& creation) mutable -> std::unique_ptr<App> {
                      EXPECT_NE(creation.native_window, nullptr);
                      return std::move(app);
                    });
}

std::array<int, 3> pixel(const Image& image, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * 4;
  return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2]};
}

// Gives up on a window test that never finishes instead of hanging the suite.
void close_after(Context& context, Clock::time_point started, std::chrono::seconds limit) {
  if (Clock::now() - started < limit) return;
  ADD_FAILURE() << "the window test ran out of time";
  context.send_viewport_command(Close{});
}

}  // namespace

TEST(Window, OpensWithItsPropertiesDrawsAndDeliversAScreenshot) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  auto app = std::make_unique<ScriptedApp>();
  app->clear = ImVec4(0.0f, 0.0f, 1.0f, 1.0f);
  TextureHandle yellow;
  std::shared_ptr<const Image> picture;
  std::string properties;
  int frame = 0;
  bool exited = false;
  const auto started = Clock::now();
  app->on_exit_hook = [&] { exited = true; };
  app->on_update = [&](Context& context, const FrameInfo& info) {
    context.request_redraw_after(10ms);
    ++frame;
    if (frame > 1) {
      EXPECT_TRUE(info.cpu_seconds.has_value());
    }
    if (!yellow) {
      auto made = context.create_texture("yellow", 8, 8, solid(8, 8, 255, 255, 0));
      ASSERT_TRUE(made);
      yellow = *made;
    }
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    list->AddRectFilled(ImVec2(10, 10), ImVec2(110, 60), IM_COL32(255, 0, 0, 255));
    const MeshVertex quad[] = {{{200, 10}, {0, 0}, IM_COL32_WHITE}, {{300, 10}, {1, 0}, IM_COL32_WHITE},
                               {{300, 110}, {1, 1}, IM_COL32_WHITE}, {{200, 110}, {0, 1}, IM_COL32_WHITE}};
    const std::uint32_t indices[] = {0, 1, 2, 0, 2, 3};
    add_textured_mesh(*list, yellow->id(), quad, indices);
    add_rounded_rect_stroke(*list, ImVec2(330, 10), ImVec2(430, 110), 12.0f, 4.0f, IM_COL32(0, 255, 0, 255), StrokeKind::inside);
    ImGui::SetNextWindowPos(ImVec2(10, 150));
    ImGui::Begin("Text", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted("Keep photo · ArrowUp … 3 × 4 — Ärger, Łódź, Œuvre");
    ImGui::PushFont(context.fonts().monospace);
    ImGui::TextUnformatted("monospace 0123456789 {}[]");
    ImGui::PopFont();
    spinner(context, 24.0f, IM_COL32(255, 255, 255, 255));
    ImGui::End();

    if (frame == 3) {
      properties = command_output("xprop -name 'Toolkit screenshot' WM_CLASS _NET_WM_NAME WM_NORMAL_HINTS _NET_WM_ICON 2>&1");
      context.send_viewport_command(TakeScreenshot{});
    }
    for (const Event& event : context.input().events) {
      if (const auto* shot = std::get_if<Screenshot>(&event)) {
        picture = shot->image;
        context.send_viewport_command(Close{});
      }
    }
    close_after(context, started, 20s);
  };
  {
    // Mesa's software renderer keeps a few bytes of the shaders it compiles for the first draws
    // to the end of the process, in a module unloaded before the leak check could name it. The
    // other window tests run the same host code with the leak check on.
    [[maybe_unused]] LeakCheckPause mesa_shader_compiler;
    ASSERT_TRUE(run_scripted("Toolkit screenshot", std::move(app)));
  }
  EXPECT_TRUE(exited);
  EXPECT_NE(properties.find("\"quillmar-toolkit-test\""), std::string::npos) << properties;
  EXPECT_NE(properties.find("_NET_WM_NAME(UTF8_STRING) = \"Toolkit screenshot\""), std::string::npos) << properties;
  EXPECT_NE(properties.find("program specified minimum size: 320 by 200"), std::string::npos) << properties;
  EXPECT_NE(properties.find("Icon (16 x 16)"), std::string::npos) << properties;

  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width, 640);
  ASSERT_EQ(picture->height, 400);
  stbi_write_png("toolkit_screenshot.png", picture->width, picture->height, 4, picture->rgba.data(), picture->width * 4);
  EXPECT_EQ(pixel(*picture, 5, 5), (std::array<int, 3>{0, 0, 255})) << "clear colour";
  EXPECT_EQ(pixel(*picture, 60, 35), (std::array<int, 3>{255, 0, 0})) << "filled rectangle";
  EXPECT_EQ(pixel(*picture, 250, 60), (std::array<int, 3>{255, 255, 0})) << "textured quad";
  EXPECT_EQ(pixel(*picture, 380, 12), (std::array<int, 3>{0, 255, 0})) << "inside stroke";
  EXPECT_EQ(pixel(*picture, 380, 8), (std::array<int, 3>{0, 0, 255})) << "nothing outside the stroke";
  EXPECT_EQ(pixel(*picture, 380, 60), (std::array<int, 3>{0, 0, 255}));
}

TEST(Window, ViewportCommandsTakeEffectUnderAWindowManager) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  WindowManager manager;
  if (!manager.running()) GTEST_SKIP() << "no window manager could be started";
  auto app = std::make_unique<ScriptedApp>();
  enum class Step { settle, resize, move, fullscreen_on, fullscreen_off, zoom, zoomed_move, zoomed_shot, done };
  Step step = Step::settle;
  Clock::time_point step_started = Clock::now();
  std::vector<std::string> failures;
  std::optional<Rect> before_fullscreen;
  std::shared_ptr<const Image> zoomed_picture;
  const ImVec2 screen = screen_size();
  const auto started = Clock::now();
  // Points at zoom 1.25 come from pixels divided by 1.25, a rounding away from whole numbers.
  auto near = [](float value, float expected) { return std::abs(value - expected) < 0.01f; };
  auto next = [&](Step to) {
    step = to;
    step_started = Clock::now();
  };
  app->on_update = [&](Context& context, const FrameInfo&) {
    context.request_redraw_after(20ms);
    const ViewportInfo& info = context.viewport();
    if (!info.inner_rect || !info.outer_rect) return;
    const Rect inner = *info.inner_rect, outer = *info.outer_rect;
    // The window manager answers each command in its own time: a step waits for it generously
    // and goes on as soon as it has answered.
    const bool waited = Clock::now() - step_started > 15s;
    switch (step) {
      case Step::settle:
        if (Clock::now() - step_started < 300ms) return;
        context.send_viewport_command(InnerSize{{700, 500}});
        next(Step::resize);
        return;
      case Step::resize:
        if (inner.width() == 700 && inner.height() == 500) {
          context.send_viewport_command(OuterPosition{{50, 60}});
          next(Step::move);
        } else if (waited) {
          failures.push_back("inner size not taken");
          next(Step::done);
        }
        return;
      case Step::move:
        if (outer.min.x == 50 && outer.min.y == 60) {  // pixels = points at zoom 1 here
          EXPECT_GT(inner.min.y, outer.min.y) << "the title bar lies between the outer and inner rectangles";
          before_fullscreen = inner;
          context.send_viewport_command(Fullscreen{true});
          next(Step::fullscreen_on);
        } else if (waited) {
          failures.push_back("outer position not taken");
          next(Step::done);
        }
        return;
      case Step::fullscreen_on:
        if (info.fullscreen == true && inner.width() == screen.x && inner.height() == screen.y) {
          context.send_viewport_command(Fullscreen{false});
          next(Step::fullscreen_off);
        } else if (waited) {
          failures.push_back("full screen not taken");
          next(Step::done);
        }
        return;
      case Step::fullscreen_off:
        if (info.fullscreen == false && inner == *before_fullscreen) {
          // The size is in points of the new zoom: 1000 x 600 pixels.
          context.set_zoom_factor(1.25f);
          context.send_viewport_command(InnerSize{{800, 480}});
          next(Step::zoom);
        } else if (waited) {
          failures.push_back("full screen not left");
          next(Step::done);
        }
        return;
      case Step::zoom:
        if (context.pixels_per_point() == 1.25f && near(inner.width(), 800) && near(inner.height(), 480)) {
          context.send_viewport_command(OuterPosition{{40, 30}});
          next(Step::zoomed_move);
        } else if (waited) {
          failures.push_back("inner size not taken at zoom 1.25");
          next(Step::done);
        }
        return;
      case Step::zoomed_move:
        // The position stays in pixels whatever the zoom.
        if (near(outer.min.x * 1.25f, 40) && near(outer.min.y * 1.25f, 30)) {
          context.send_viewport_command(TakeScreenshot{});
          next(Step::zoomed_shot);
        } else if (waited) {
          failures.push_back("outer position not taken in pixels at zoom 1.25");
          next(Step::done);
        }
        return;
      case Step::zoomed_shot:
        for (const Event& event : context.input().events) {
          if (const auto* shot = std::get_if<Screenshot>(&event)) zoomed_picture = shot->image;
        }
        if (zoomed_picture) {
          next(Step::done);
        } else if (waited) {
          failures.push_back("no screenshot arrived");
          next(Step::done);
        }
        return;
      case Step::done:
        context.send_viewport_command(Close{});
        close_after(context, started, 150s);
        return;
    }
  };
  ASSERT_TRUE(run_scripted("Toolkit commands", std::move(app)));
  ASSERT_TRUE(failures.empty()) << failures.front();
  ASSERT_TRUE(zoomed_picture);
  EXPECT_EQ(zoomed_picture->width, 1000);
  EXPECT_EQ(zoomed_picture->height, 600);
}

TEST(Window, IdleLoopWakesForRedrawRequestsOnTime) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  auto app = std::make_unique<ScriptedApp>();
  std::thread waker;
  std::atomic<std::int64_t> woken_at{0};
  std::optional<Clock::time_point> delayed_from;
  std::optional<Clock::duration> immediate_latency, delay;
  int frame = 0;
  const auto started = Clock::now();
  app->on_update = [&](Context& context, const FrameInfo&) {
    const auto now = Clock::now();
    ++frame;
    if (frame < 3) context.request_redraw();
    if (frame == 3) {
      waker = std::thread([&woken_at, requester = context.redraw_requester()] {
        std::this_thread::sleep_for(400ms);
        woken_at = Clock::now().time_since_epoch().count();
        requester.request_redraw();
      });
      return;
    }
    if (woken_at != 0 && !immediate_latency) {
      immediate_latency = now - Clock::time_point(Clock::duration(woken_at.load()));
      delayed_from = now;
      context.request_redraw_after(150ms);
      return;
    }
    if (delayed_from && !delay) {
      delay = now - *delayed_from;
      context.send_viewport_command(Close{});
    }
    close_after(context, started, 60s);
  };
  ASSERT_TRUE(run_scripted("Toolkit redraw", std::move(app)));
  waker.join();
  ASSERT_TRUE(immediate_latency);
  ASSERT_TRUE(delay);
  // Loose upper bounds: without the wake-up the idle loop would sleep until the next
  // event, so these only tell "woken" from "not woken", even when a loaded CI machine under
  // the sanitizers stalls the loop for seconds.
  EXPECT_LT(*immediate_latency, 15s);
  EXPECT_GE(*delay, 150ms) << "a delayed redraw came early";
  EXPECT_LT(*delay, 15s);
}

TEST(Window, ReleasedTexturesAreFreedOnceAndPooledBySize) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  auto app = std::make_unique<ScriptedApp>();
  std::vector<TextureHandle> textures;
  std::vector<GLuint> names;
  int frame = 0;
  app->on_update = [&](Context& context, const FrameInfo&) {
    context.request_redraw();
    ++frame;
    if (frame == 1) {
      for (int index = 0; index < 10; ++index) {
        auto made = context.create_texture(fmt::format("t{}", index), 16, 16 + index, solid(16, 16 + index, 1, 2, 3));
        ASSERT_TRUE(made);
        names.push_back(static_cast<GLuint>(reinterpret_cast<std::uintptr_t>((*made)->id())));
        textures.push_back(*made);
      }
      return;
    }
    if (frame == 2) {
      // The last handle of one texture goes on another thread.
      std::thread([first = std::move(textures.front())]() mutable { first.reset(); }).join();
      textures.clear();
      for (GLuint name : names) EXPECT_TRUE(glIsTexture(name)) << "still drawable in the releasing frame";
      return;
    }
    if (frame == 3 || frame == 5) {
      const TextureStats stats = context.texture_stats();
      EXPECT_EQ(stats.destroyed, 2u) << "the two oldest leave the pool of eight, each once";
      EXPECT_EQ(stats.pooled, frame == 3 ? 8u : 7u);
      EXPECT_EQ(stats.live, frame == 3 ? 0u : 1u);
      EXPECT_FALSE(glIsTexture(names[0]));
      EXPECT_FALSE(glIsTexture(names[1]));
      for (std::size_t index = 2; index < names.size(); ++index) EXPECT_TRUE(glIsTexture(names[index]));
    }
    if (frame == 3) {
      auto again = context.create_texture("again", 16, 25, solid(16, 25, 9, 9, 9));
      ASSERT_TRUE(again);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>((*again)->id()), names[9]);
      EXPECT_EQ(context.texture_stats().reused, 1u);
      textures.push_back(*again);
    }
    if (frame == 5) context.send_viewport_command(Close{});
  };
  ASSERT_TRUE(run_scripted("Toolkit textures", std::move(app)));
  EXPECT_EQ(frame, 5);
}

// One-point lines cover one pixel row at one pixel per point and two at two; a 1.5-point
// stroke drawn from a crisp point keeps its middle rows solid and fades within one pixel.
TEST(Window, CrispLinesCoverWholePixelRows) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  auto app = std::make_unique<ScriptedApp>();
  app->clear = ImVec4(0.0f, 0.0f, 0.0f, 1.0f);
  std::vector<std::shared_ptr<const Image>> pictures;
  int frame = 0;
  const auto started = Clock::now();
  const ImU32 white = IM_COL32(255, 255, 255, 255);
  app->on_update = [&](Context& context, const FrameInfo&) {
    context.request_redraw_after(10ms);
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    add_crisp_line(*list, ImVec2(10, 20.3f), ImVec2(100, 20.3f), 1.0f, white);
    add_crisp_line(*list, ImVec2(150.6f, 10), ImVec2(150.6f, 100), 1.0f, white);
    {
      const PixelFringe fringe(*list);
      const ImVec2 at = crisp_stroke_point(ImVec2(40, 60), 1.5f);
      list->PathLineTo(ImVec2(at.x - 20, at.y));
      list->PathLineTo(ImVec2(at.x + 20, at.y));
      list->PathStroke(white, ImDrawFlags_None, 1.5f);
    }
    ++frame;
    if (frame == 3 || frame == 8) context.send_viewport_command(TakeScreenshot{});
    for (const Event& event : context.input().events) {
      if (const auto* shot = std::get_if<Screenshot>(&event)) {
        pictures.push_back(shot->image);
        if (pictures.size() == 1) context.set_zoom_factor(2.0f);
        if (pictures.size() == 2) context.send_viewport_command(Close{});
      }
    }
    close_after(context, started, 20s);
  };
  {
    // Mesa's software renderer keeps a few bytes of the shaders it compiles (see above).
    [[maybe_unused]] LeakCheckPause mesa_shader_compiler;
    ASSERT_TRUE(run_scripted("Toolkit crisp lines", std::move(app)));
  }
  ASSERT_EQ(pictures.size(), 2u);
  for (int zoom = 1; zoom <= 2; ++zoom) {
    SCOPED_TRACE(zoom);
    const Image& picture = *pictures[static_cast<std::size_t>(zoom - 1)];
    auto lit_rows = [&](int x, int from, int to, int at_least) {
      std::vector<int> rows;
      for (int y = from; y < to; ++y)
        if (pixel(picture, x, y)[1] >= at_least) rows.push_back(y);
      return rows;
    };
    auto any_lit_rows = [&](int x, int from, int to) { return lit_rows(x, from, to, 1); };
    // The horizontal line: whole rows only.
    EXPECT_EQ(any_lit_rows(50 * zoom, 10 * zoom, 30 * zoom).size(), static_cast<std::size_t>(zoom));
    EXPECT_EQ(lit_rows(50 * zoom, 10 * zoom, 30 * zoom, 255).size(), static_cast<std::size_t>(zoom));
    // The vertical line: whole columns only.
    int columns = 0;
    for (int x = 140 * zoom; x < 160 * zoom; ++x) columns += pixel(picture, x, 50 * zoom)[1] > 0 ? 1 : 0;
    EXPECT_EQ(columns, zoom);
    // The stroke: its middle rows solid (one, or three at two pixels per point), its edges faint.
    const auto solid = lit_rows(40 * zoom, 50 * zoom, 70 * zoom, 250);
    EXPECT_EQ(solid.size(), zoom == 1 ? 1u : 3u);
    EXPECT_TRUE(lit_rows(40 * zoom, 50 * zoom, 70 * zoom, 90).size() == solid.size()) << "edges fade within a pixel";
  }
}

TEST(Window, AFrameThatDrawsNothingNewIsRasterisedOnlyAfterATextureResizeOrExpose) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  auto app = std::make_unique<ScriptedApp>();
  // The renderer calls a draw list's callback only while it rasterises the frame.
  int rasterised = 0;
  // Each step makes one change, waits up to 5 s for a frame to be rasterised (settle has no
  // change and waits for none), then for five frames in a row that were not.
  enum class Step { settle, texture, resize, expose, done };
  const char* names[] = {"settle", "texture", "resize", "expose", "done"};
  Step step = Step::settle;
  bool change_seen = true;
  int last_count = 0, quiet_frames = 0;
  std::vector<std::string> failures;
  std::vector<TextureHandle> textures;
  auto step_started = Clock::now();
  const auto started = Clock::now();
  app->on_update = [&](Context& context, const FrameInfo&) {
    context.request_redraw_after(10ms);
    ImDrawList& list = *ImGui::GetBackgroundDrawList();
    list.AddCallback([](const ImDrawList*, const ImDrawCmd* command) { ++*static_cast<int*>(command->UserCallbackData); },
                     &rasterised);
    list.AddRectFilled(ImVec2(10, 10), ImVec2(110, 60), IM_COL32(255, 0, 0, 255));
    close_after(context, started, 30s);
    // `rasterised` counts up to the previous frame, this one is drawn after update.
    if (rasterised > last_count) {
      change_seen = true;
      quiet_frames = 0;
    } else {
      ++quiet_frames;
    }
    last_count = rasterised;
    if (Clock::now() - step_started > 5s && (!change_seen || quiet_frames < 5)) {
      failures.push_back(change_seen ? fmt::format("frames after the {} step are still rasterised", names[static_cast<int>(step)])
                                     : fmt::format("nothing was rasterised after the {} step", names[static_cast<int>(step)]));
      context.send_viewport_command(Close{});
      return;
    }
    if (!change_seen || quiet_frames < 5) return;
    step = static_cast<Step>(static_cast<int>(step) + 1);
    step_started = Clock::now();
    change_seen = false;
    switch (step) {
      case Step::settle: break;
      case Step::texture: {
        auto made = context.create_texture("new", 4, 4, solid(4, 4, 1, 2, 3));
        if (made) textures.push_back(*made);
        break;
      }
      case Step::resize: context.send_viewport_command(InnerSize{ImVec2(600, 380)}); break;
      case Step::expose:
        glfwHideWindow(context.native_window());
        glfwShowWindow(context.native_window());
        break;
      case Step::done: context.send_viewport_command(Close{}); break;
    }
  };
  {
    [[maybe_unused]] LeakCheckPause mesa_shader_compiler;  // see the screenshot test
    ASSERT_TRUE(run_scripted("Toolkit frame skip", std::move(app)));
  }
  EXPECT_EQ(step, Step::done);
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

// A zone plate: rings that get finer away from the centre, the classic picture for aliasing.
std::vector<std::uint8_t> zone_plate(int side) {
  std::vector<std::uint8_t> pixels;
  pixels.reserve(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 4);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const double dx = x - side / 2.0, dy = y - side / 2.0;
      const auto grey = static_cast<std::uint8_t>(std::lround(127.5 + 127.5 * std::cos(3.14159265 * (dx * dx + dy * dy) / side)));
      pixels.insert(pixels.end(), {grey, grey, grey, 255});
    }
  }
  return pixels;
}

// Mean distance of a drawn square from the area average of the picture it shows.
double error_against_area_average(const Image& shot, int left, int top, int drawn, const std::vector<std::uint8_t>& picture,
                                  int side) {
  const double texels_per_pixel = static_cast<double>(side) / drawn;
  double total = 0.0;
  for (int y = 0; y < drawn; ++y) {
    for (int x = 0; x < drawn; ++x) {
      double sum = 0.0;
      int count = 0;
      for (int ty = static_cast<int>(y * texels_per_pixel); ty < static_cast<int>((y + 1) * texels_per_pixel); ++ty) {
        for (int tx = static_cast<int>(x * texels_per_pixel); tx < static_cast<int>((x + 1) * texels_per_pixel); ++tx) {
          sum += picture[(static_cast<std::size_t>(ty) * static_cast<std::size_t>(side) + static_cast<std::size_t>(tx)) * 4];
          ++count;
        }
      }
      total += std::abs(pixel(shot, left + x, top + y)[0] - sum / count);
    }
  }
  return total / (drawn * drawn);
}

TEST(Window, TrilinearTexturesDrawnSmallKeepTheAverageWhereLinearOnesAlias) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  constexpr int side = 1024, drawn = 150;  // shrunk about seven times, as a grid tile shrinks a tier
  const std::vector<std::uint8_t> picture = zone_plate(side);
  auto app = std::make_unique<ScriptedApp>();
  TextureHandle linear, trilinear;
  std::shared_ptr<const Image> shot;
  GLint min_filter = 0, level_one_width = 0;
  int frame = 0;
  const auto started = Clock::now();
  app->on_update = [&](Context& context, const FrameInfo&) {
    context.request_redraw_after(10ms);
    if (!linear) {
      auto plain = context.create_texture("linear", side, side, picture);
      auto mipmapped = context.create_texture("trilinear", side, side, picture, TextureFilter::trilinear);
      ASSERT_TRUE(plain && mipmapped);
      linear = *plain;
      trilinear = *mipmapped;
      glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(trilinear->id())));
      glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &level_one_width);
    }
    ImDrawList& list = *ImGui::GetBackgroundDrawList();
    list.AddImage(linear->id(), ImVec2(10, 10), ImVec2(10 + drawn, 10 + drawn));
    list.AddImage(trilinear->id(), ImVec2(200, 10), ImVec2(200 + drawn, 10 + drawn));
    if (++frame == 2) context.send_viewport_command(TakeScreenshot{});
    for (const Event& event : context.input().events) {
      if (const auto* screenshot = std::get_if<Screenshot>(&event)) {
        shot = screenshot->image;
        context.send_viewport_command(Close{});
      }
    }
    close_after(context, started, 20s);
  };
  {
    [[maybe_unused]] LeakCheckPause mesa_shader_compiler;  // see the screenshot test
    ASSERT_TRUE(run_scripted("Toolkit mipmaps", std::move(app)));
  }
  EXPECT_EQ(min_filter, GL_LINEAR_MIPMAP_LINEAR);
  EXPECT_EQ(level_one_width, side / 2);
  ASSERT_TRUE(shot);
  stbi_write_png("toolkit_mipmaps.png", shot->width, shot->height, 4, shot->rgba.data(), shot->width * 4);
  const double linear_error = error_against_area_average(*shot, 10, 10, drawn, picture, side);
  const double trilinear_error = error_against_area_average(*shot, 200, 10, drawn, picture, side);
  EXPECT_LT(trilinear_error, 12.0) << "linear " << linear_error << ", trilinear " << trilinear_error;
  EXPECT_GT(linear_error, 2.0 * trilinear_error) << "linear " << linear_error << ", trilinear " << trilinear_error;
}

// The frame of a window the manager has not taken in yet comes once asked for; a window that
// another client destroyed gives no frame and is marked lost, instead of a wait for ever.
TEST(Window, TheFrameIsAskedOfTheManagerAndNotAwaitedForAGoneWindow) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  WindowManager manager;
  if (!manager.running()) GTEST_SKIP() << "no window manager could be started";
  XErrorWatch errors;
  ASSERT_TRUE(glfwInit());
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* hidden = glfwCreateWindow(200, 100, "frame test", nullptr, nullptr);
  GLFWwindow* doomed = glfwCreateWindow(200, 100, "frame test", nullptr, nullptr);
  glfwDefaultWindowHints();
  ASSERT_TRUE(hidden && doomed);

  const FrameExtents unasked = frame_extents(hidden, false);
  EXPECT_EQ(unasked.top, 0) << "an unmapped window has no frame until the manager is asked";
  const FrameExtents asked = frame_extents(hidden, true);
  EXPECT_GT(asked.top, 0) << "the manager sets the frame of a window it has not taken in yet";
  EXPECT_GE(asked.left, 0);

  // Destroyed by another client, as a user's tool or a closing session does.
  command_output(fmt::format("xdotool windowclose {} 2>&1", *x11_window_id(doomed)));
  errors.watch(doomed);
  const FrameExtents gone = frame_extents(doomed, true);
  EXPECT_EQ(gone.top, 0);
  EXPECT_TRUE(errors.window_lost());

  glfwDestroyWindow(doomed);
  glfwDestroyWindow(hidden);
  glfwTerminate();
}
