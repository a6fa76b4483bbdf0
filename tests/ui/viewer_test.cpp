// The viewer: its geometry as pure functions, then the App under the windowless host with the
// real photo library and texture loaders on folders of generated pictures.
#include "ui/viewer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

#include "app/catalog.h"
#include "app/image_fixtures.h"
#include "tests/ui/app_fixture.h"
#include "tests/ui/hand_clicks.h"
#include "ui/palette.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using toolkit::PointerButton;

// EXPECT_FLOAT_EQ allows only a few units in the last place, so the expected points have to be
// exact results and not rounded ones. A mismatch is reported at the lines here, not at the
// caller's.
void expect_point(ImVec2 got, ImVec2 expected) {
  EXPECT_FLOAT_EQ(got.x, expected.x);
  EXPECT_FLOAT_EQ(got.y, expected.y);
}

toolkit::ScriptedFrame input(std::vector<toolkit::Event> events) {
  toolkit::ScriptedFrame frame;
  frame.events = std::move(events);
  return frame;
}

// ---------------------------------------------------------------------------------------------
// Geometry

TEST(ViewerGeometry, PictureSizesAtFitAndAtNativeResolution) {
  struct Case {
    ImVec2 pixels;
    std::uint8_t turns;
    bool native;
    ImVec2 area;
    float ppp;
    ImVec2 expected;
  };
  // Native size divides the pixels by the pixels per point: 6000 / 1.5 = 4000. Fit takes the
  // smaller of the two ratios and ignores the density: 640x480 in 1920x1000 gives min(3, 2.083),
  // so 1333.333x1000. Odd turns swap the sides before fitting: 480x640 gives min(4, 1.5625), so
  // 750x1000, even at 2 pixels per point.
  const Case cases[] = {
      {{6000, 4000}, 0, true, {1920, 1000}, 1.5f, {4000, 2666.667f}},
      {{6000, 4000}, 1, true, {1920, 1000}, 1.5f, {2666.667f, 4000}},
      {{6000, 4000}, 2, true, {1920, 1000}, 1.5f, {4000, 2666.667f}},
      {{640, 480}, 0, false, {1920, 1000}, 1.0f, {1333.333f, 1000}},
      {{640, 480}, 3, false, {1920, 1000}, 2.0f, {750, 1000}},
      {{100, 50}, 0, false, {400, 400}, 1.0f, {400, 200}},  // small pictures are enlarged
      {{6000, 4000}, 0, false, {300, 100}, 1.0f, {150, 100}},
  };
  for (const Case& c : cases) {
    const ImVec2 size = viewer::picture_size(c.pixels, c.turns, c.native, c.area, c.ppp);
    EXPECT_NEAR(size.x, c.expected.x, 0.01f) << c.pixels.x << "x" << c.pixels.y << " turns " << int(c.turns);
    EXPECT_NEAR(size.y, c.expected.y, 0.01f) << c.pixels.x << "x" << c.pixels.y << " turns " << int(c.turns);
  }
  // An empty area gives no scale that is not a number: the first ratio (0) stands.
  const ImVec2 none = viewer::picture_size({0, 0}, 0, false, {0, 0}, 1.0f);
  EXPECT_TRUE(std::isnan(none.x) || none.x == 0.0f);
}

TEST(ViewerGeometry, PanReachesHalfTheOverhangAndCentresSmallerPictures) {
  struct Case {
    ImVec2 pan, picture, area, expected;
  };
  // The limit on each axis is half of picture minus area, and never below zero. For 2000x1500 in
  // 1200x800 that is 400 across and 350 down, so -1000 becomes -400 while 50 stays. In the last
  // case the height still leaves (900 - 800) / 2 = 50, so 10 passes.
  const Case cases[] = {
      {{-1000, 50}, {2000, 1500}, {1200, 800}, {-400, 50}},
      {{1000, 1000}, {2000, 1500}, {1200, 800}, {400, 350}},
      {{30, -30}, {300, 200}, {1200, 800}, {0, 0}},
      {{10, 10}, {1200, 900}, {1200, 800}, {0, 10}},  // exactly as wide: no room across
  };
  for (const Case& c : cases) {
    const ImVec2 pan = viewer::clamp_pan(c.pan, c.picture, c.area);
    EXPECT_FLOAT_EQ(pan.x, c.expected.x);
    EXPECT_FLOAT_EQ(pan.y, c.expected.y);
  }
}

TEST(ViewerGeometry, ButtonsSitInTheBottomCornersAndRotateNeedsRoomBesideCollapse) {
  // A button is 28 points square and sits 6 in from the edges. Collapse therefore starts at 1010 -
  // 6 - 28 = 976 and ends at 1004, and rotate runs from 10 + 6 = 16 to 44.
  const viewer::OverlayButtons wide = viewer::overlay_buttons(ImRect({10, 20}, {1010, 620}));
  expect_point(wide.collapse.Min, ImVec2(976, 586));
  expect_point(wide.collapse.Max, ImVec2(1004, 614));
  ASSERT_TRUE(wide.rotate);
  expect_point(wide.rotate->Min, ImVec2(16, 586));
  expect_point(wide.rotate->Max, ImVec2(44, 614));

  // At a width of 74 rotate ends at 34 and collapse starts at 40, which leaves exactly the 6
  // points of gap required. Half a point less and rotate is dropped, while collapse is kept.
  EXPECT_TRUE(viewer::overlay_buttons(ImRect({0, 0}, {74, 100})).rotate) << "34 + 6 = 74 - 34";
  EXPECT_FALSE(viewer::overlay_buttons(ImRect({0, 0}, {73.5f, 100})).rotate);

  // A tiny area: the button shrinks to it and the inset to what is left.
  const viewer::OverlayButtons tiny = viewer::overlay_buttons(ImRect({0, 0}, {20, 30}));
  // The axes shrink independently. Across, the button takes all 20 points and leaves no inset.
  // Down, the full 28 fits into 30, and the 2 points left over become 1 above and 1 below.
  expect_point(tiny.collapse.Min, ImVec2(0, 1));
  expect_point(tiny.collapse.Max, ImVec2(20, 29));
  EXPECT_FALSE(tiny.rotate);
}

TEST(ViewerGeometry, PhotoRangeIncludesBothEndsAndCollectsIdsInOrder) {
  std::vector<catalog::Photo> photos;
  for (std::uint64_t id : {7, 3, 9, 4}) photos.push_back(catalog::Photo{std::nullopt, {"/p/" + std::to_string(id)}, id, 1.5f});
  EXPECT_EQ(viewer::collect_photo_ids(viewer::photo_range(photos, 0, 2)), (std::vector<std::uint64_t>{7, 3, 9}));
  EXPECT_EQ(viewer::collect_photo_ids(viewer::photo_range(photos, 0, 0)), (std::vector<std::uint64_t>{7}));
  // An end past the list is cut to the last photo, so 2 to 9 yields indices 2 and 3. A start equal
  // to the size, as in the next check, gives an empty range.
  EXPECT_EQ(viewer::collect_photo_ids(viewer::photo_range(photos, 2, 9)), (std::vector<std::uint64_t>{9, 4}));
  EXPECT_TRUE(viewer::photo_range(photos, 4, 5).empty());
}

// ---------------------------------------------------------------------------------------------
// The App

// The central panel's inner margins put the viewer's area here, below the top bar.
constexpr float area_left = 8.0f;
constexpr float area_right = 1232.0f;
constexpr float area_bottom = 816.0f;
// Only x is worked out as a middle, (8 + 1232) / 2 = 620, and the tests compare pictures with x
// alone. The 500 is simply a height that lies on the picture and away from the buttons.
const ImVec2 area_middle((area_left + area_right) / 2.0f, 500.0f);
// The inset of 6 plus half the button's 28 points puts this centre at (1212, 796). It must follow
// the sizes checked in the overlay button test, or the clicks below would land on the picture and
// decide something.
const ImVec2 collapse_centre(area_right - 6.0f - 14.0f, area_bottom - 6.0f - 14.0f);
const ImVec2 rotate_centre(area_left + 6.0f + 14.0f, area_bottom - 6.0f - 14.0f);

// Reads the draw data of the last rendered frame. Vertices are taken as submitted, before
// clipping, so a picture larger than the area reports its full size. That is what lets a test see
// 2000 points of width in an area of 1224.
ImRect bounds_of_texture(ImTextureID texture) {
  // Starts inside out, so that the first vertex sets both corners. If nothing was drawn with the
  // texture, the rectangle stays that way, with Min greater than Max.
  ImRect bounds(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
  const ImDrawData* data = ImGui::GetDrawData();
  for (int list_index = 0; list_index < data->CmdListsCount; ++list_index) {
    const ImDrawList& list = *data->CmdLists[list_index];
    for (const ImDrawCmd& command : list.CmdBuffer) {
      // Commands with a user callback carry no triangles to measure.
      if (command.TextureId != texture || command.UserCallback) continue;
      for (unsigned int i = 0; i < command.ElemCount; ++i) {
        // Indices count from the command's own VtxOffset, and its slice of the index buffer starts
        // at IdxOffset. Leaving out either would read another command's vertices in a list with
        // several.
        const ImDrawVert& vertex = list.VtxBuffer[static_cast<int>(command.VtxOffset + list.IdxBuffer[static_cast<int>(command.IdxOffset + i)])];
        bounds.Add(vertex.pos);
      }
    }
  }
  return bounds;
}

// Vertices of this colour painted anywhere in the frame.
std::vector<ImVec2> vertices_coloured(ImU32 colour) {
  // The comparison covers the whole packed value, alpha included, so a colour painted half
  // transparent does not match.
  std::vector<ImVec2> found;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int list_index = 0; list_index < data->CmdListsCount; ++list_index)
    for (const ImDrawVert& vertex : data->CmdLists[list_index]->VtxBuffer)
      if (vertex.col == colour) found.push_back(vertex.pos);
  return found;
}

class Viewer : public testing::Test {
 protected:
  std::optional<TempFolder> data;
  std::optional<TempFolder> photos;
  // Declared last and therefore destroyed first, so the App is gone before the folders it works
  // in.
  std::optional<AppHarness> harness;

  void SetUp() override { fresh(); }
  // New, empty folders and no App yet.
  void fresh() {
    // Must come before the two emplace calls, which destroy the old folders while a running App
    // could still be using them.
    harness.reset();
    data.emplace();
    photos.emplace();
  }

  // Valid only after open(), because fresh() leaves the harness empty.
  launch::App& app() { return harness->app(); }

  // Grey pictures of equal size count as exact copies, which the copy check moves away. Tests with
  // several pictures therefore give each its own sides.
  void jpeg(const std::string& name, std::uint32_t width, std::uint32_t height) {
    fixtures::write_file(photos->path() + "/" + name, fixtures::grey_jpeg(width, height));
  }
  // Opens the folder once it holds its pictures and waits for the final list; with pictures
  // that decode, until the exact-copy check has answered too.
  void open(std::size_t count, bool decodable = true) {
    harness.emplace(data->path());
    app().open_folder(photos->path());
    const auto listed = [&] { return app().photos.size() == count; };
    if (decodable) {
      // A failed ASSERT leaves open() but not the test that called it. The test then carries on in
      // the grid, so the first failure reported is the one to look at.
      ASSERT_TRUE(settle_opening(*harness, listed));
    } else {
      ASSERT_TRUE(harness->frames_until([&] { return listed() && app().capture_times_final && !app().command_in_flight; }));
    }
    // Switches from the grid to the viewer, where the tests expect to begin.
    app().perform(shortcuts::expand, harness->context());
  }
  std::string file(std::size_t index, bool prefer_raw = false) {
    return catalog::representative_file(app().photos.at(index), prefer_raw);
  }
  // Frames until the photo's texture at the one of `sizes` that the viewer asks for is in the cache; its on-screen rectangle.
  ImRect painted(std::size_t index, std::initializer_list<std::uint32_t> sizes, bool prefer_raw = false) {
    const std::string path = file(index, prefer_raw);
    std::optional<textures::FoundTexture> found;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. After a timeout the caller gets an empty rectangle.
    EXPECT_TRUE(harness->frames_until([&] {
      // Being cached is not enough: the viewer must also be asking for that size now, or the
      // texture found might not be the one it paints.
      for (std::uint32_t size : sizes)
        if (app().textures->is_wanted(path, size) && (found = app().textures->find(path, size))) return true;
      return false;
    }));
    if (!found) return {};
    // The texture may have turned up just after the last frame was painted. One more frame puts it
    // into the draw data that is measured next.
    harness->frame();
    return bounds_of_texture(std::get<toolkit::TextureHandle>(*found)->id());
  }
  ImRect painted_fit(std::size_t index) { return painted(index, {800, 1600, 3200, 4096}); }
  ImRect painted_native(std::size_t index, bool prefer_raw) { return painted(index, {textures::native_size}, prefer_raw); }
  // A click of its own, the double-click time after whatever came before.
  void click(ImVec2 at, PointerButton button = PointerButton::primary, toolkit::Modifiers modifiers = {}) {
    step(*harness, separate_click_pause);
    // The move comes first, so the press already lands at the target. The frames that follow give
    // the App time to act on the click before the test looks.
    harness->frame(input({toolkit::PointerMoved{at}, toolkit::PointerButtonEvent{at, button, true, modifiers},
                     toolkit::PointerButtonEvent{at, button, false, modifiers}}));
    for (int i = 0; i < 4; ++i) harness->frame();
  }
  // Press and release several frames apart.
  // The pointer rests there for a frame first: ImGui gives a press to a widget under a button
  // only when that widget, or nothing, had the hover in the frame before.
  void held_click(ImVec2 at) {
    step(*harness, separate_click_pause, {toolkit::PointerMoved{at}});
    harness->frame(input({toolkit::PointerButtonEvent{at, PointerButton::primary, true, {}}}));
    for (int i = 0; i < 6; ++i) harness->frame();
    harness->frame(input({toolkit::PointerButtonEvent{at, PointerButton::primary, false, {}}}));
    for (int i = 0; i < 3; ++i) harness->frame();
  }
  // Press, two moves and the release, each in a frame of its own.
  void drag(ImVec2 from, ImVec2 by) {
    // The pointer arrives at the start together with the press, so the way there must not count as
    // panning. The two moves then add up to exactly `by`, and the release at the same spot adds
    // nothing.
    const ImVec2 half(from.x + by.x / 2, from.y + by.y / 2);
    const ImVec2 to(from.x + by.x, from.y + by.y);
    harness->frame(input({toolkit::PointerMoved{from}, toolkit::PointerButtonEvent{from, PointerButton::primary, true, {}}}));
    harness->frame(input({toolkit::PointerMoved{half}}));
    harness->frame(input({toolkit::PointerMoved{to}}));
    harness->frame(input({toolkit::PointerButtonEvent{to, PointerButton::primary, false, {}}}));
    harness->frame();
  }
  // In seconds. It has to stay above the viewer's double-click time, or a click following another
  // would be taken for its second half and ignored.
  static constexpr double separate_click_pause = 0.35;
  // A folder that does not exist yields an empty set through the error code instead of an
  // exception. Tests can thus ask about "keep" before anything was kept.
  std::set<std::string> names_in(const std::string& sub) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(photos->path() + "/" + sub, error)) names.insert(entry.path().filename().string());
    return names;
  }
};

TEST_F(Viewer, AFitPictureFillsTheAreaCentredAndTurnedByItsQuarterTurns) {
  jpeg("a.jpg", 640, 480);
  open(1);
  const ImRect upright = painted_fit(0);
  // Height decides the scale: at 4:3 the full width of 1224 would need 918 points, more than the
  // 816 down to the area's bottom. The picture therefore touches the bottom edge.
  EXPECT_FLOAT_EQ(upright.Max.y, area_bottom);
  EXPECT_GT(upright.Min.y, 4.0f) << "below the top bar";
  EXPECT_NEAR(upright.GetCenter().x, area_middle.x, 0.01f);
  EXPECT_NEAR(upright.GetWidth(), upright.GetHeight() * 4.0f / 3.0f, 0.01f);

  // Through the engine: a snapshot would undo a turn set by hand.
  ASSERT_TRUE(harness->frames_until([&] { return !app().command_in_flight && app().copy_check_requested; }));
  app().perform(shortcuts::rotate_right, harness->context());
  ASSERT_TRUE(harness->frames_until([&] { return !app().command_in_flight && app().rotations.at(0) == 1; }));
  const ImRect turned = painted_fit(0);
  // Turned to 3:4 the picture is narrower still, so height goes on deciding the scale. It stays
  // the same and only the width changes.
  EXPECT_FLOAT_EQ(turned.GetHeight(), upright.GetHeight());
  EXPECT_NEAR(turned.GetWidth(), turned.GetHeight() * 3.0f / 4.0f, 0.01f);
  EXPECT_NEAR(turned.GetCenter().x, area_middle.x, 0.01f);
  EXPECT_FALSE(app().textures->is_wanted(file(0), textures::native_size)) << "fit never asks for the native image";
}

TEST_F(Viewer, AtActualSizeOnePixelIsOnePointAndADragPansNoFurtherThanTheOverhang) {
  jpeg("big.jpg", 2000, 1500);
  open(1);
  app().perform(shortcuts::zoom, harness->context());
  const ImRect native = painted_native(0, true);
  EXPECT_FLOAT_EQ(native.GetWidth(), 2000.0f);
  EXPECT_FLOAT_EQ(native.GetHeight(), 1500.0f);

  drag(area_middle, {-300, 40});
  EXPECT_FLOAT_EQ(app().pan.x, -300.0f);
  EXPECT_FLOAT_EQ(app().pan.y, 40.0f);
  drag(area_middle, {-1000, 0});
  // The two drags ask for -1300 in total, but the overhang is 2000 - 1224 = 776 and half of it is
  // 388. The 40 down in the first drag passed untouched, as there are at least (1500 - 816) / 2 =
  // 342 points of room.
  EXPECT_FLOAT_EQ(app().pan.x, -(2000.0f - (area_right - area_left)) / 2.0f) << "the right edge stays at the area's";

  click(area_middle);
  click(area_middle, PointerButton::secondary);
  EXPECT_FALSE(app().last_decision.at) << "clicks at 100% decide nothing";
  EXPECT_EQ(names_in("keep").size() + names_in("rejected").size(), 0u);
}

TEST_F(Viewer, ASmallPictureAtActualSizeStaysCentred) {
  jpeg("small.jpg", 300, 200);
  open(1);
  app().perform(shortcuts::zoom, harness->context());
  (void)painted_native(0, true);
  drag(area_middle, {-200, 100});
  // 300x200 is smaller than the area both ways, so the room to pan is zero on both axes and the
  // drag is swallowed.
  expect_point(app().pan, ImVec2(0, 0));
  const ImRect native = painted_native(0, true);
  EXPECT_FLOAT_EQ(native.GetWidth(), 300.0f);
  EXPECT_NEAR(native.GetCenter().x, area_middle.x, 0.01f);
}

TEST_F(Viewer, ClicksInTheFitViewKeepRejectOrRejectEverythingUpToThePhoto) {
  struct Case {
    const char* name;
    PointerButton button;
    bool ctrl;
    bool swapped;
    std::set<std::string> kept, rejected;
  };
  const std::set<std::string> none;
  const std::set<std::string> first_four{"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg"};
  // Swapping exchanges the left and right buttons only. The last case has it switched on to show
  // that ctrl+left rejects up to the photo regardless.
  const Case cases[] = {
      {"left", PointerButton::primary, false, false, {"p3.jpg"}, none},
      {"right", PointerButton::secondary, false, false, none, {"p3.jpg"}},
      {"left swapped", PointerButton::primary, false, true, none, {"p3.jpg"}},
      {"right swapped", PointerButton::secondary, false, true, {"p3.jpg"}, none},
      {"middle", PointerButton::middle, false, false, none, first_four},
      {"ctrl+left", PointerButton::primary, true, true, none, first_four},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clicks move files out of the folder and change the undo depth, so each case needs
    // folders and an App of its own.
    fresh();
    // Sides that differ keep the pictures apart from exact copies, which the copy check would move.
    for (int i = 0; i < 5; ++i) jpeg("p" + std::to_string(i) + ".jpg", 64 + 4 * i, 48 + 3 * i);
    open(5);
    app().settings.swapped = c.swapped;
    app().current_index = 3;
    harness->frame();
    toolkit::Modifiers modifiers;
    modifiers.ctrl = c.ctrl;
    click(area_middle, c.button, modifiers);
    // Rejecting four photos at once still makes a single undo step, so a depth of 1 fits all the
    // cases.
    EXPECT_TRUE(harness->frames_until([&] { return app().undo_depth == 1 && !app().command_in_flight; }));
    EXPECT_EQ(names_in("keep"), c.kept);
    EXPECT_EQ(names_in("rejected"), c.rejected);
    EXPECT_TRUE(app().last_decision.at);
  }
}

TEST_F(Viewer, NothingIsDecidedWhileBusyOrWhileTheEditorIsOpen) {
  // Two different pictures: exact copies would be moved by the copy check and deepen the undo.
  jpeg("p0.jpg", 64, 48);
  jpeg("p1.jpg", 80, 60);
  open(2);
  app().editor_open = true;
  click(area_middle);
  app().editor_open = false;
  // Set by hand to play a busy engine, with no real command behind it. Nothing will clear it, so
  // the test has to do so itself.
  app().command_in_flight = true;
  click(area_middle);
  app().command_in_flight = false;
  // These frames run with nothing in the way any more, so a click that had been put off rather
  // than dropped would show up now.
  for (int i = 0; i < 10; ++i) harness->frame();
  EXPECT_FALSE(app().last_decision.at);
  EXPECT_EQ(app().undo_depth, 0u);
}

TEST_F(Viewer, CollapseReturnsToTheGridEvenWhileACommandIsInFlight) {
  jpeg("a.jpg", 64, 48);
  open(1);
  harness->frame();
  app().command_in_flight = true;
  // Commands are appended, so this count is also the index of the first one the click sends. That
  // one must be the end of fullscreen.
  const std::size_t sent_before = harness->host().commands().size();
  click(collapse_centre);
  EXPECT_FALSE(app().viewer_open);
  EXPECT_FALSE(app().last_decision.at) << "the click on the button is not a decision";
  const auto& commands = harness->host().commands();
  ASSERT_GT(commands.size(), sent_before);
  const auto* fullscreen = std::get_if<toolkit::Fullscreen>(&commands[sent_before]);
  ASSERT_TRUE(fullscreen);
  EXPECT_FALSE(fullscreen->on);
}

TEST_F(Viewer, HeldClicksOnTheButtonsAndThePictureStillCount) {
  jpeg("p0.jpg", 64, 48);
  jpeg("p1.jpg", 80, 60);  // not an exact copy of p0
  open(2);
  harness->frame();
  held_click(rotate_centre);
  ASSERT_TRUE(harness->frames_until([&] { return !app().command_in_flight && app().rotations.at(0) == 1; }));
  held_click(area_middle);
  // Keeping p0 moves its file into "keep" and takes it off the list, which leaves p1 alone.
  ASSERT_TRUE(harness->frames_until([&] { return !app().command_in_flight && app().photos.size() == 1; }));
  EXPECT_EQ(names_in("keep"), std::set<std::string>{"p0.jpg"});
  held_click(collapse_centre);
  EXPECT_FALSE(app().viewer_open);
}

// The second click of a double click comes 150 ms after the first, when the engine has
// answered it and the next photo is shown.
TEST_F(Viewer, ADoubleClickOnThePhotoKeepsOnlyThatPhoto) {
  for (int i = 0; i < 4; ++i) jpeg("p" + std::to_string(i) + ".jpg", 64 + 4 * i, 48 + 3 * i);
  open(4);
  app().current_index = 1;
  // Times for the clicks are absolute on ImGui's clock. Half a second ahead keeps the first click
  // clear of whatever happened while the folder opened.
  const double pressed_at = ImGui::GetTime() + 0.5;
  hand_click(*harness, area_middle, pressed_at);
  const double shown = answered(*harness);
  // Guards the premise: the engine must have answered before the second click. Otherwise that
  // click would be ignored because the App is busy, and the test would prove nothing about double
  // clicks.
  ASSERT_LT(shown, pressed_at + 0.15);
  // With p1 gone the list is p0, p2, p3, so index 1 now means p2. A second click taken at face
  // value would keep it by mistake.
  ASSERT_EQ(fs::path(file(1)).filename(), "p2.jpg") << "the next photo is shown";
  hand_click(*harness, area_middle, pressed_at + 0.15);
  EXPECT_TRUE(harness->frames_until([&] { return !app().command_in_flight; }));
  EXPECT_EQ(names_in("keep"), std::set<std::string>{"p1.jpg"});

  hand_click(*harness, area_middle, shown + 0.4);
  EXPECT_TRUE(harness->frames_until([&] { return !app().command_in_flight && app().photos.size() == 2; }));
  EXPECT_EQ(names_in("keep"), (std::set<std::string>{"p1.jpg", "p2.jpg"})) << "a click after the double-click time";
}

// The next photo asked for by key is what the user wants to decide: a quick click keeps it.
TEST_F(Viewer, AClickRightAfterTheNextPhotoKeyKeepsThatPhoto) {
  for (int i = 0; i < 3; ++i) jpeg("p" + std::to_string(i) + ".jpg", 64 + 4 * i, 48 + 3 * i);
  open(3);
  step(*harness, separate_click_pause, {toolkit::PointerMoved{area_middle}});
  const toolkit::Key right = toolkit::Key::right;
  step(*harness, sixtieth, {toolkit::KeyEvent{right, std::nullopt, true, false, {}}});
  step(*harness, sixtieth, {toolkit::KeyEvent{right, std::nullopt, false, false, {}}});
  ASSERT_EQ(app().current_index, 1u);
  // As quick as the second half of a double click, but the photo changed through a key and not a
  // click, so this one has to count.
  hand_click(*harness, area_middle, ImGui::GetTime() + 0.1);
  EXPECT_TRUE(harness->frames_until([&] { return !app().command_in_flight && app().photos.size() == 2; }));
  EXPECT_EQ(names_in("keep"), std::set<std::string>{"p1.jpg"});
}

TEST_F(Viewer, AReleaseAfterAnotherPhotoTookThePlaceOfThePressedOneDecidesNothing) {
  for (int i = 0; i < 3; ++i) jpeg("p" + std::to_string(i) + ".jpg", 64 + 4 * i, 48 + 3 * i);
  open(3);
  step(*harness, separate_click_pause, {toolkit::PointerMoved{area_middle}});
  step(*harness, sixtieth, {toolkit::PointerButtonEvent{area_middle, PointerButton::primary, true, {}}});
  // The photo changes while the button is down: pressed on p0, released on p1. Neither may be
  // decided, since the user never completed a click on one of them.
  app().perform(shortcuts::next, harness->context());
  frames_to(*harness, ImGui::GetTime() + 0.1);
  step(*harness, sixtieth, {toolkit::PointerButtonEvent{area_middle, PointerButton::primary, false, {}}});
  // Gives a wrongly accepted release time to show itself before the checks that nothing happened.
  for (int i = 0; i < 4; ++i) harness->frame();
  EXPECT_EQ(app().current_index, 1u);
  EXPECT_FALSE(app().command_in_flight);
  EXPECT_FALSE(app().last_decision.at);
  EXPECT_EQ(app().photos.size(), 3u);
}

TEST_F(Viewer, ASelfTestLearnsWhereTheCollapseButtonIs) {
  jpeg("a.jpg", 64, 48);
  open(1);
  start_self_test(app(), data->path());
  // The viewer reports the button's place while it draws, so one frame has to run after the
  // self-test starts.
  harness->frame();
  ASSERT_TRUE(app().self_test->collapse_centre);
  expect_point(*app().self_test->collapse_centre, collapse_centre);
}

TEST_F(Viewer, TheRotateButtonTurnsRightOrWithShiftLeftButNotWhileTheEditorIsOpen) {
  jpeg("a.jpg", 64, 48);
  open(1);
  harness->frame();
  app().editor_open = true;
  click(rotate_centre);
  EXPECT_FALSE(app().command_in_flight);
  app().editor_open = false;
  harness->frame();  // the editor's backdrop still takes the pointer in the frame it closes

  click(rotate_centre);
  EXPECT_TRUE(harness->frames_until([&] { return !app().command_in_flight && app().rotations.at(0) == 1; }));
  toolkit::Modifiers shift;
  shift.shift = true;
  click(rotate_centre, PointerButton::primary, shift);
  // A left turn from 1 leads back to 0, so this also shows that shift reverses the direction and
  // does not add another right turn.
  EXPECT_TRUE(harness->frames_until([&] { return !app().command_in_flight && app().rotations.at(0) == 0; }));
  EXPECT_FALSE(app().last_decision.at);
  EXPECT_TRUE(app().viewer_open);
}

TEST_F(Viewer, TheNeighboursAreAskedForAtTheEdgesOfTheList) {
  for (int i = 0; i < 4; ++i) jpeg("p" + std::to_string(i) + ".jpg", 64 + 4 * i, 48 + 3 * i);  // no exact copies
  open(4);
  // Any size counts, because a neighbour may be asked for at another size than the photo on show.
  auto asked = [&](std::size_t index) {
    for (std::uint32_t size : {256u, 800u, 1600u, 3200u, 4096u})
      if (app().textures->is_wanted(file(index), size)) return true;
    return false;
  };
  harness->frame();
  EXPECT_TRUE(asked(0));
  EXPECT_TRUE(asked(1));
  EXPECT_FALSE(asked(2));
  app().current_index = 3;
  harness->frame();
  // Photo 0 would be wanted here if the list wrapped around from its end. Both checks also show
  // that requests from the earlier position do not linger.
  EXPECT_FALSE(asked(0));
  EXPECT_FALSE(asked(1));
  EXPECT_TRUE(asked(2));
  EXPECT_TRUE(asked(3));
}

TEST_F(Viewer, ARawWhoseNativeImageFailsShowsItsJpegTwinWithTheNote) {
  jpeg("shot.jpg", 300, 200);
  photos->write("shot.cr2", "not a camera file");
  // The raw and the JPEG share the name "shot" and are listed as one photo, hence a count of 1 for
  // two files.
  open(1);
  app().perform(shortcuts::zoom, harness->context());
  // The raw has to fail first, since the viewer turns to the JPEG only after that. Passing true
  // picks the raw's path, and the false below picks the JPEG's.
  ASSERT_TRUE(harness->frames_until([&] { return app().textures->has_failed(file(0, true), textures::native_size); }));
  const ImRect native = painted_native(0, false);
  EXPECT_FLOAT_EQ(native.GetWidth(), 300.0f) << "the JPEG at one pixel per point";
  EXPECT_FALSE(vertices_coloured(palette::warning).empty()) << "the note";
}

TEST_F(Viewer, APictureThatCannotBeDecodedShowsTheFailureTextInTheMiddle) {
  photos->write("broken.jpg", "not a picture");
  open(1, false);
  ASSERT_TRUE(harness->frames_until([&] {
    for (std::uint32_t size : {800u, 1600u, 3200u, 4096u})
      if (app().textures->failure_text(file(0), size)) return true;
    return false;
  }));
  // The failure may be recorded after the last frame was painted, so another frame is needed for
  // its text to be in the draw data.
  harness->frame();
  // Only what lies well inside the area: the top bar and the buttons keep their own colours.
  const ImRect middle(ImVec2(200, 250), ImVec2(1040, 750));
  ImRect bounds(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (const ImVec2& point : vertices_coloured(palette::weak_text))
    if (middle.Contains(point)) bounds.Add(point);
  // Without a matching vertex the bounds are still inside out, and the checks on centre and height
  // would compare meaningless numbers.
  ASSERT_LT(bounds.Min.x, bounds.Max.x) << "no text in the middle";
  EXPECT_NEAR(bounds.GetCenter().x, area_middle.x, 2.0f);
  EXPECT_LT(bounds.GetHeight(), 40.0f) << "one line of text";
}

}  // namespace
}  // namespace app_test
