// The look of the window under Xvfb, checked on screenshots: buttons answer the pointer, the
// grid's scroll handle is 8 points wide in its three colours, the top bar's separators are crisp,
// and the status notice's text sits centred beside its button. Each picture is kept as
// look_<name>.png for the eye.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>

#include "tests/support/screenshots.h"
#include "tests/support/temp_folder.h"
#include "toolkit/scripted_app.h"
#include "ui/app.h"
#include "ui/palette.h"


namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::Rgb;
using testing_support::rgb;

struct Picture {
  std::shared_ptr<const toolkit::Image> image;
  Rgb at(int x, int y) const { return testing_support::pixel(*image, x, y); }
  int width() const { return image->width; }
  int height() const { return image->height; }
};

struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive
  bool empty() const { return right < left; }
  void add(int x, int y) {
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, x);
    bottom = std::max(bottom, y);
  }
  float centre_y() const { return (static_cast<float>(top) + static_cast<float>(bottom)) * 0.5f; }
};

// Pixels of the region [x0, x1) x [y0, y1) that pass `test`.
Box find(const Picture& picture, int x0, int y0, int x1, int y1, const std::function<bool(Rgb)>& test) {
  Box box;
  for (int y = std::max(y0, 0); y < std::min(y1, picture.height()); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, picture.width()); ++x)
      if (test(picture.at(x, y))) box.add(x, y);
  return box;
}

// One picture of the window: the events go in once, then frames run until the screenshot.
struct Shot {
  std::string name;
  std::vector<toolkit::Event> events;
  std::function<bool()> ready;  // waits for the App, when given
};

toolkit::PointerButtonEvent primary(ImVec2 at, bool pressed) {
  return toolkit::PointerButtonEvent{at, toolkit::PointerButton::primary, pressed, {}};
}

// Runs `inner` in a real window and takes the shots in turn; each shot's events are made when it
// starts, from the pictures before it.
class Filmed final : public toolkit::App {
 public:
  using NextShot = std::function<std::optional<Shot>(const std::vector<Picture>&)>;
  // The pictures go to `out` when the window closes.
  Filmed(std::unique_ptr<toolkit::App> inner, NextShot next, std::vector<Picture>* out)
      : inner_(std::move(inner)), next_(std::move(next)), out_(out) {}

  void raw_input_hook(toolkit::Context& context, toolkit::RawInput& input) override {
    if (!shot_ && !done_) {
      shot_ = next_(pictures_);
      done_ = !shot_;
      frames_ = 0;
    }
    // Other tests move the real pointer on the shared display: only the shots' own pointer
    // events may reach the App.
    std::erase_if(input.events, [](const toolkit::Event& event) {
      return std::holds_alternative<toolkit::PointerMoved>(event) || std::holds_alternative<toolkit::PointerGone>(event) ||
             std::holds_alternative<toolkit::PointerButtonEvent>(event) ||
             std::holds_alternative<toolkit::MouseWheel>(event);
    });
    if (shot_ && frames_ == 0 && (!shot_->ready || shot_->ready())) {
      input.events.insert(input.events.end(), shot_->events.begin(), shot_->events.end());
      frames_ = 1;
    }
    inner_->raw_input_hook(context, input);
  }
  void update(toolkit::Context& context, const toolkit::FrameInfo& frame) override {
    inner_->update(context, frame);
    context.request_redraw_after(20ms);
    for (const toolkit::Event& event : context.input().events) {
      const auto* screenshot = std::get_if<toolkit::Screenshot>(&event);
      if (!screenshot || !shot_) continue;
      stbi_write_png(("look_" + shot_->name + ".png").c_str(), screenshot->image->width, screenshot->image->height, 4,
                     screenshot->image->rgba.data(), screenshot->image->width * 4);
      pictures_.push_back({screenshot->image});
      shot_.reset();
    }
    // A few frames for hover and press states to settle, then the picture.
    if (shot_ && frames_ > 0 && ++frames_ == 4) context.send_viewport_command(toolkit::TakeScreenshot{});
    if (done_ || Clock::now() - started_ > 30s) context.send_viewport_command(toolkit::Close{});
  }
  void on_exit() override {
    inner_->on_exit();
    *out_ = pictures_;
  }
  ImVec4 clear_color() const override { return inner_->clear_color(); }

 private:
  std::unique_ptr<toolkit::App> inner_;
  NextShot next_;
  std::vector<Picture>* out_;
  std::optional<Shot> shot_;
  bool done_ = false;
  int frames_ = 0;
  std::vector<Picture> pictures_;
  Clock::time_point started_ = Clock::now();
};

// Runs the shots; the App is made by `make` once the window exists.
std::vector<Picture> film(std::function<std::unique_ptr<toolkit::App>(toolkit::Context&)> make, Filmed::NextShot next,
                          std::size_t expected) {
  std::vector<Picture> pictures;
  toolkit::WindowOptions options;
  options.title = "Look";
  {
    // Mesa's software renderer keeps a few bytes of its shader compiler to the end.
    [[maybe_unused]] LeakCheckPause mesa_shader_compiler;
    auto result = toolkit::run_native("quillmar-look-test", options, [&](toolkit::CreationContext& creation) {
      return std::make_unique<Filmed>(make(creation.context), next, &pictures);
    });
    EXPECT_TRUE(result) << result.error();
  }
  EXPECT_EQ(pictures.size(), expected) << "not every screenshot arrived";
  return pictures;
}

// The real App, its settings in `data`, opening `folder` when given.
std::function<std::unique_ptr<toolkit::App>(toolkit::Context&)> real_app(const std::string& data,
                                                                         std::optional<std::string> folder,
                                                                         launch::App** keep) {
  ::setenv("LOCALAPPDATA", data.c_str(), 1);
  return [folder, keep](toolkit::Context& context) -> std::unique_ptr<toolkit::App> {
    auto app = std::make_unique<launch::App>(context, folder, std::nullopt, false);
    *keep = app.get();
    return app;
  };
}

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

TEST(Look, TextButtonsAnswerHoverAndPress) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  const ImVec2 corner(40, 40), size(160, 36);
  auto make = [&](toolkit::Context& context) -> std::unique_ptr<toolkit::App> {
    launch::install_theme(context);
    auto app = std::make_unique<ScriptedApp>();
    app->clear = ImVec4(0x16 / 255.0f, 0x1b / 255.0f, 0x22 / 255.0f, 1.0f);
    app->on_update = [corner, size](toolkit::Context&, const toolkit::FrameInfo&) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 200));
      ImGui::Begin("buttons", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      ImGui::SetCursorScreenPos(corner);
      ImGui::Button("Open folder", size);
      ImGui::End();
    };
    return app;
  };
  const ImVec2 inside(corner.x + size.x * 0.5f, corner.y + size.y * 0.5f);
  const std::vector<Shot> shots = {{"button_rest", {toolkit::PointerMoved{ImVec2(300, 150)}}, {}},
                                   {"button_hovered", {toolkit::PointerMoved{inside}}, {}},
                                   {"button_pressed", {primary(inside, true)}, {}},
                                   {"button_released", {primary(inside, false)}, {}}};
  const auto pictures = film(make, [&](const std::vector<Picture>& taken) -> std::optional<Shot> {
    if (taken.size() == shots.size()) return std::nullopt;
    return shots[taken.size()];
  }, shots.size());
  ASSERT_EQ(pictures.size(), shots.size());
  // Inside the fill, clear of the label and the border.
  const int x = static_cast<int>(corner.x) + 5, y = static_cast<int>(corner.y) + 5;
  const Rgb rest = pictures[0].at(x, y), hovered = pictures[1].at(x, y), pressed = pictures[2].at(x, y);
  EXPECT_EQ(rest, rgb(palette::widget_fill));
  EXPECT_EQ(hovered, (Rgb{0x28, 0x3d, 0x56})) << "a fifth of the way to the accent";
  EXPECT_EQ(pressed, (Rgb{0x31, 0x51, 0x76})) << "further towards the accent while held";
  EXPECT_EQ(pictures[3].at(x, y), hovered);
}

TEST(Look, TheGridScrollHandleIsEightPointsInItsThreeColours) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  testing_support::TempFolder data, photos;
  for (int index = 0; index < 150; ++index) photos.write("photo" + std::to_string(index) + ".jpg", "p");
  launch::App* app = nullptr;
  std::optional<Box> handle;
  auto next = [&](const std::vector<Picture>& taken) -> std::optional<Shot> {
    if (taken.empty())
      return Shot{"grid", {toolkit::PointerMoved{ImVec2(600, 400)}}, [&] { return app && app->photos.size() == 150; }};
    if (taken.size() == 1) {
      // The handle: the weak-text colour in the bar beside the grid's right edge.
      const Picture& grid = taken[0];
      handle = find(grid, grid.width() - 40, 0, grid.width(), grid.height(),
                    [](Rgb pixel) { return pixel == rgb(palette::weak_text); });
      if (handle->empty()) return std::nullopt;
      const ImVec2 centre((static_cast<float>(handle->left + handle->right) + 1) * 0.5f, handle->centre_y());
      return Shot{"grid_handle_hovered", {toolkit::PointerMoved{centre}}, {}};
    }
    if (taken.size() == 2) {
      const ImVec2 centre((static_cast<float>(handle->left + handle->right) + 1) * 0.5f, handle->centre_y());
      return Shot{"grid_handle_dragged", {primary(centre, true)}, {}};
    }
    return std::nullopt;
  };
  const auto pictures = film(real_app(data.path(), photos.path(), &app), next, 3);
  ASSERT_EQ(pictures.size(), 3u);
  ASSERT_TRUE(handle && !handle->empty()) << "no scroll handle in look_grid.png";
  const int middle = static_cast<int>(handle->centre_y());
  // 8 points at 1 pixel per point, across its middle.
  const Box row = find(pictures[0], handle->left - 4, middle, handle->right + 5, middle + 1,
                       [](Rgb pixel) { return pixel == rgb(palette::weak_text); });
  EXPECT_EQ(row.right - row.left + 1, 8) << "handle width";
  EXPECT_GE(pictures[0].width() - 8 - row.right, 3) << "the handle lies in the bar, inside the panel's margin";
  const int x = (row.left + row.right) / 2;
  EXPECT_EQ(pictures[1].at(x, middle), rgb(palette::accent)) << "hovered";
  EXPECT_EQ(pictures[2].at(x, middle), rgb(palette::text)) << "dragged: the theme's active foreground";
}

TEST(Look, TopBarSeparatorsAreOnePixelCrisp) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  testing_support::TempFolder data;
  launch::App* app = nullptr;
  auto next = [&](const std::vector<Picture>& taken) -> std::optional<Shot> {
    if (!taken.empty()) return std::nullopt;
    return Shot{"welcome", {toolkit::PointerMoved{ImVec2(600, 600)}}, {}};
  };
  const auto pictures = film(real_app(data.path(), std::nullopt, &app), next, 1);
  ASSERT_EQ(pictures.size(), 1u);
  const Picture& welcome = pictures[0];
  const Rgb background = rgb(palette::background_darkest), line = rgb(palette::border);
  // Down the middle of the window, under the top bar: one row of the separator colour, nothing else.
  const int x = welcome.width() / 2;
  std::vector<int> rows;
  for (int y = 30; y < 60; ++y)
    if (welcome.at(x, y) != background) rows.push_back(y);
  ASSERT_EQ(rows.size(), 1u) << "rows touched by the horizontal separator";
  EXPECT_EQ(welcome.at(x, rows[0]), line);
  // Across the top bar, right of the folder buttons: one column for the vertical separator.
  std::vector<int> columns;
  for (int column = 152; column < 170; ++column)
    if (welcome.at(column, 20) != background) columns.push_back(column);
  ASSERT_EQ(columns.size(), 1u) << "columns touched by the vertical separator";
  EXPECT_EQ(welcome.at(columns[0], 20), line);
}

TEST(Look, TheStatusTextIsCentredOnItsDismissButton) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  testing_support::TempFolder data;
  launch::App* app = nullptr;
  auto next = [&](const std::vector<Picture>& taken) -> std::optional<Shot> {
    if (!taken.empty()) return std::nullopt;
    // No descenders, so the ink's middle is the line's.
    app->status_text = "Cannot read THE FOLDER";
    return Shot{"notice", {toolkit::PointerMoved{ImVec2(600, 300)}}, {}};
  };
  const auto pictures = film(real_app(data.path(), std::nullopt, &app), next, 1);
  ASSERT_EQ(pictures.size(), 1u);
  const Picture& notice = pictures[0];
  const int top = notice.height() - 120;
  const Box button = find(notice, 0, top, notice.width(), notice.height(),
                          [](Rgb pixel) { return pixel == rgb(palette::widget_fill); });
  auto red = [](Rgb pixel) { return pixel[0] > 120 && pixel[0] > pixel[1] + 60 && pixel[0] > pixel[2] + 60; };
  const Box frame = find(notice, 0, top, notice.width(), notice.height(), red);
  ASSERT_FALSE(button.empty()) << "no Dismiss button in look_notice.png";
  ASSERT_FALSE(frame.empty()) << "no notice in look_notice.png";
  // The text's ink: red inside the red frame, left of the button.
  const Box text = find(notice, frame.left + 3, frame.top + 3, button.left - 2, frame.bottom - 2, red);
  ASSERT_FALSE(text.empty());
  EXPECT_NEAR(text.centre_y(), button.centre_y(), 1.5f) << "text rows " << text.top << ".." << text.bottom
                                                        << ", button rows " << button.top << ".." << button.bottom;
}

}  // namespace
