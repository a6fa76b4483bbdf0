// The painted icons in a real window under Xvfb: a screenshot of all seventeen,
// checked at a few known pixels and kept as icons_screenshot.png for the eye.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>
#include <chrono>
#include <cstdlib>

#include "tests/support/screenshots.h"
#include "toolkit/scripted_app.h"
#include "ui/icons.h"
#include "ui/palette.h"


namespace {

using namespace std::chrono_literals;

constexpr float cell = 40.0f;  // points per icon cell; the icon reaches at most 11 from the centre
constexpr ImU32 background = IM_COL32(0x0d, 0x11, 0x17, 0xff);

ImRect cell_rect(int index) {
  const float x = 10.0f + static_cast<float>(index) * cell;
  return ImRect(ImVec2(x, 10.0f), ImVec2(x + cell, 10.0f + cell));
}

using testing_support::pixel;
using testing_support::rgb;

// Whether some pixel of the rectangle is at least 60% of the way from the background
// to the colour in every channel (thin strokes are anti-aliased, so few are exact).
bool has_colour(const toolkit::Image& image, const ImRect& rect, std::array<int, 3> colour) {
  const auto base = rgb(background);
  for (int y = static_cast<int>(rect.Min.y); y < static_cast<int>(rect.Max.y); ++y)
    for (int x = static_cast<int>(rect.Min.x); x < static_cast<int>(rect.Max.x); ++x) {
      const auto found = pixel(image, x, y);
      bool near = true;
      for (int c = 0; c < 3; ++c) near &= std::abs(found[c] - base[c]) * 10 >= std::abs(colour[c] - base[c]) * 6;
      if (near) return true;
    }
  return false;
}

// Whether every pixel of the rectangle is the colour.
bool all_colour(const toolkit::Image& image, const ImRect& rect, std::array<int, 3> colour) {
  for (int y = static_cast<int>(rect.Min.y); y < static_cast<int>(rect.Max.y); ++y)
    for (int x = static_cast<int>(rect.Min.x); x < static_cast<int>(rect.Max.x); ++x)
      if (pixel(image, x, y) != colour) return false;
  return true;
}

TEST(IconsOnScreen, EveryIconPaintsInItsColourAroundItsCentreOnly) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  auto app = std::make_unique<ScriptedApp>();
  app->clear = ImVec4(0x0d / 255.0f, 0x11 / 255.0f, 0x17 / 255.0f, 1.0f);
  std::shared_ptr<const toolkit::Image> picture;
  int frame = 0;
  const auto started = std::chrono::steady_clock::now();
  app->on_update = [&](toolkit::Context& context, const toolkit::FrameInfo&) {
    context.request_redraw_after(10ms);
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    for (int index = 0; index < 17; ++index) {
      icons::paint_icon(*list, cell_rect(index), static_cast<icons::Icon>(index), palette::text);
      // The same icon one row lower in the keep colour, and disabled-grey in the third.
      ImRect lower = cell_rect(index);
      lower.Translate(ImVec2(0, cell));
      icons::paint_icon(*list, lower, static_cast<icons::Icon>(index), palette::keep);
      lower.Translate(ImVec2(0, cell));
      icons::paint_icon(*list, lower, static_cast<icons::Icon>(index), IM_COL32(0, 0, 0, 0));
    }
    if (++frame == 3) context.send_viewport_command(toolkit::TakeScreenshot{});
    for (const toolkit::Event& event : context.input().events) {
      if (const auto* shot = std::get_if<toolkit::Screenshot>(&event)) {
        picture = shot->image;
        context.send_viewport_command(toolkit::Close{});
      }
    }
    if (std::chrono::steady_clock::now() - started > 20s) {
      ADD_FAILURE() << "no screenshot arrived";
      context.send_viewport_command(toolkit::Close{});
    }
  };
  toolkit::WindowOptions options;
  options.title = "Icons";
  options.inner_size = ImVec2(720, 140);
  {
    // Mesa's software renderer keeps a few bytes of its shader compiler to the end.
    [[maybe_unused]] LeakCheckPause mesa_shader_compiler;
    auto result = toolkit::run_native("quillmar-icons-test", options,
                                      [app = std::move(app)](toolkit::CreationContext&) mutable -> std::unique_ptr<toolkit::App> {
                                        return std::move(app);
                                      });
    ASSERT_TRUE(result) << result.error();
  }
  ASSERT_TRUE(picture);
  stbi_write_png("icons_screenshot.png", picture->width, picture->height, 4, picture->rgba.data(), picture->width * 4);
  const float scale = static_cast<float>(picture->width) / 720.0f;  // pixels per point
  auto in_pixels = [&](ImRect rect) { return ImRect(rect.Min * scale, rect.Max * scale); };
  for (int index = 0; index < 17; ++index) {
    const ImRect rect = cell_rect(index);
    const ImVec2 centre = rect.GetCenter();
    // Inside 12 points of the centre the icon is drawn in its colour ...
    const ImRect icon_area(centre - ImVec2(12, 12), centre + ImVec2(12, 12));
    EXPECT_TRUE(has_colour(*picture, in_pixels(icon_area), rgb(palette::text))) << "icon " << index;
    ImRect keep_area = icon_area;
    keep_area.Translate(ImVec2(0, cell));
    EXPECT_TRUE(has_colour(*picture, in_pixels(keep_area), rgb(palette::keep))) << "icon " << index;
    // ... and the cell's corners, beyond its reach, stay the background.
    const ImVec2 corner = (rect.Min + ImVec2(2, 2)) * scale;
    EXPECT_EQ(pixel(*picture, static_cast<int>(corner.x), static_cast<int>(corner.y)), rgb(background)) << "icon " << index;
    // A fully transparent colour paints nothing.
    ImRect clear_area = icon_area;
    clear_area.Translate(ImVec2(0, 2 * cell));
    EXPECT_TRUE(all_colour(*picture, in_pixels(clear_area), rgb(background))) << "icon " << index;
  }
  // Straight strokes are crisp: down the middle of the open folder, its flap line (one point
  // above the centre) is one solid row at one pixel per point, its neighbours faint.
  const ImVec2 centre = cell_rect(0).GetCenter() * scale;
  const int x = static_cast<int>(centre.x);
  const auto base = rgb(background), ink = rgb(palette::text);
  std::vector<float> coverage;
  // Rows from 3 points above the centre to 1 below: clear of the folder's top edge at 4 above.
  for (int y = static_cast<int>(centre.y - 3 * scale); y <= static_cast<int>(centre.y + scale); ++y)
    coverage.push_back(static_cast<float>(pixel(*picture, x, y)[1] - base[1]) / static_cast<float>(ink[1] - base[1]));
  std::sort(coverage.begin(), coverage.end(), std::greater<>());
  EXPECT_GE(coverage[0], 0.95f) << "the flap line's middle row";
  EXPECT_LE(coverage[static_cast<std::size_t>(scale)], 0.35f) << "the rows beside it";
}

}  // namespace
