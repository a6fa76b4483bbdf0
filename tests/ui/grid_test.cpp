// The thumbnail grid under the windowless host with the real photo library: the tiny photo files
// cannot be decoded, so every tile shows its text, and decisions move real files.
#include "tests/ui/app_fixture.h"
#include "tests/ui/hand_clicks.h"

#include <cmath>
#include <filesystem>
#include <set>

#include "tests/app/image_fixtures.h"
#include "ui/gallery.h"
#include "ui/grid.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using toolkit::PointerButton;

class Grid : public testing::Test {
 protected:
  void open(int count) {
    make_photos(photos, count);
    app.open_folder(photos.path());
    ASSERT_TRUE(settle());
    ASSERT_EQ(app.photos.size(), static_cast<std::size_t>(count));
    harness.frame();
  }
  bool settle() {
    return harness.frames_until([&] { return !app.command_in_flight && app.capture_times_final && app.folder; }, 10s);
  }
  // Tile i on the screen while the grid is scrolled by app.scroll_offset.
  ImVec2 tile_point(std::size_t index, float dx = 0.5f, float dy = 0.5f) {
    const layout::TileRect& tile = app.layout.tiles.at(index);
    return ImVec2(app.grid_rect.min_x + tile.left + (tile.right - tile.left) * dx,
                  app.grid_rect.min_y + tile.top - app.scroll_offset + (tile.bottom - tile.top) * dy);
  }
  // A click of its own, the double-click time after whatever came before.
  void click(ImVec2 at, PointerButton button = PointerButton::primary, toolkit::Modifiers modifiers = {}) {
    step(separate_click_pause, {toolkit::PointerMoved{at}});
    events({toolkit::PointerButtonEvent{at, button, true, modifiers},
            toolkit::PointerButtonEvent{at, button, false, modifiers}});
    for (int i = 0; i < 3; ++i) harness.frame();
  }
  // Press and release several frames apart, as a hand (or the self-test) does.
  void held_click(ImVec2 at, PointerButton button = PointerButton::primary) {
    step(separate_click_pause, {toolkit::PointerMoved{at}});
    events({toolkit::PointerButtonEvent{at, button, true, {}}});
    for (int i = 0; i < 6; ++i) harness.frame();
    events({toolkit::PointerButtonEvent{at, button, false, {}}});
    for (int i = 0; i < 3; ++i) harness.frame();
  }
  void events(std::vector<toolkit::Event> list) {
    toolkit::ScriptedFrame scripted;
    scripted.events = std::move(list);
    harness.frame(std::move(scripted));
  }
  void step(double seconds, std::vector<toolkit::Event> list = {}) { app_test::step(harness, seconds, std::move(list)); }
  void hand_click(ImVec2 at, double pressed_at) { app_test::hand_click(harness, at, pressed_at); }
  double answered() { return app_test::answered(harness); }
  std::set<std::string> names_in(const std::string& sub) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(photos.path()) / sub, error))
      names.insert(entry.path().filename().string());
    return names;
  }
  ImRect tile_rect(std::size_t index) { return ImRect(tile_point(index, 0, 0), tile_point(index, 1, 1)); }
  // Full rows of landscape photos, each of its own size (no exact copies): a turned photo
  // changes the shape of its row.
  void open_landscapes(int count) {
    for (int i = 0; i < count; ++i)
      fixtures::write_file(photos.path() + "/p" + std::to_string(100 + i) + ".jpg",
                           fixtures::grey_jpeg(300 + 3 * i, 200 + 2 * i));
    app.open_folder(photos.path());
    ASSERT_TRUE(settle_opening(harness));
    ASSERT_EQ(app.photos.size(), static_cast<std::size_t>(count));
    harness.frame();
    ASSERT_GT(app.layout.rows.at(0).end, 2u) << "tile 1 is in a full row";
  }
  std::optional<std::uint8_t> turns_of(std::uint64_t id) {
    for (std::size_t i = 0; i < app.photos.size(); ++i)
      if (app.photos[i].id == id) return app.rotations.at(i);
    return std::nullopt;
  }
  void turn(std::uint64_t id, bool right) {
    ASSERT_TRUE(app.send_command(engine::Rotate{id, right}));
    ASSERT_TRUE(settle());
    harness.frame();
  }
  void unturn_all() {
    for (std::size_t i = 0; i < app.photos.size(); ++i)
      while (app.rotations.at(i) != 0) turn(app.photos[i].id, false);
  }
  // A spot on tile `index`'s rotate button where the next tile's rotate button lies once the
  // tile is turned; found by turning it there and back.
  std::optional<ImVec2> spot_that_a_turn_puts_the_next_rotate_button_on(std::size_t index) {
    const auto before = grid::tile_buttons(tile_rect(index)).rotate;
    turn(app.photos.at(index).id, true);
    const auto after = grid::tile_buttons(tile_rect(index + 1)).rotate;
    turn(app.photos.at(index).id, false);
    if (!before || !after || !before->Overlaps(*after)) return std::nullopt;
    ImRect both = *before;
    both.ClipWith(*after);
    return ImVec2(std::floor(both.GetCenter().x), std::floor(both.GetCenter().y));
  }
  // A spot low on the right of tile `index`'s rotate button, which its turn moves away.
  ImVec2 spot_on_turned_picture(std::size_t index) {
    const auto rotate = grid::tile_buttons(tile_rect(index)).rotate;
    EXPECT_TRUE(rotate);
    return rotate ? ImVec2(std::floor(rotate->Max.x - 6.0f), std::floor(rotate->Max.y - 6.0f)) : ImVec2();
  }

  static constexpr double separate_click_pause = 0.35;
  std::string file_of(std::size_t index) { return app.photos.at(index).files.front(); }
  std::string name_of(std::size_t index) { return fs::path(file_of(index)).filename().string(); }

  TempFolder data;
  TempFolder photos;
  AppHarness harness{data.path()};
  launch::App& app = harness.app();
};

TEST_F(Grid, ClicksKeepOrRejectTheTileUnderThePointer) {
  open(8);
  EXPECT_GT(app.layout.tiles.size(), 0u);
  EXPECT_TRUE(app.grid_rect.contains(tile_point(0))) << "the grid's rectangle is recorded";

  struct Case {
    PointerButton button;
    bool swapped;
    const char* folder;
  } cases[] = {{PointerButton::primary, false, "keep"},
               {PointerButton::secondary, false, "rejected"},
               {PointerButton::primary, true, "rejected"},
               {PointerButton::secondary, true, "keep"}};
  for (const Case& c : cases) {
    app.settings.swapped = c.swapped;
    const std::string name = name_of(1);
    click(tile_point(1), c.button);
    EXPECT_TRUE(app.last_decision.at.has_value());
    ASSERT_TRUE(settle());
    EXPECT_TRUE(fs::exists(fs::path(photos.path()) / c.folder / name)) << name << " into " << c.folder;
    EXPECT_EQ(app.last_decision.reject, std::string(c.folder) == "rejected");
    EXPECT_EQ(app.current_index, 1u);
  }
  EXPECT_EQ(app.undo_depth, 4u) << "one command per click";
}

TEST_F(Grid, MiddleOrCtrlClickRejectsEveryPhotoThroughTheClickedOne) {
  open(8);
  app.settings.swapped = true;  // does not matter here
  std::vector<std::string> first_five;
  for (std::size_t i = 0; i < 5; ++i) first_five.push_back(name_of(i));
  const std::string sixth = name_of(5);
  click(tile_point(4), PointerButton::middle);
  ASSERT_TRUE(settle());
  for (const std::string& name : first_five) EXPECT_TRUE(fs::exists(fs::path(photos.path()) / "rejected" / name)) << name;
  EXPECT_TRUE(fs::exists(fs::path(photos.path()) / sixth));
  EXPECT_EQ(app.undo_depth, 1u);

  app.perform(shortcuts::undo, harness.context());
  ASSERT_TRUE(settle());
  toolkit::Modifiers ctrl;
  ctrl.ctrl = true;
  click(tile_point(4), PointerButton::primary, ctrl);
  ASSERT_TRUE(settle());
  for (const std::string& name : first_five) EXPECT_TRUE(fs::exists(fs::path(photos.path()) / "rejected" / name)) << name;
  EXPECT_EQ(app.photos.size(), 3u);
  EXPECT_TRUE(app.last_decision.reject);
}

TEST_F(Grid, NothingIsDecidedWhileBusyOrWhileTheEditorIsOpenButExpandStillWorksWhileBusy) {
  open(4);
  app.command_in_flight = true;  // as if a command were on its way
  click(tile_point(2));
  EXPECT_EQ(app.current_index, 0u);
  EXPECT_FALSE(app.last_decision.at.has_value());

  // Hovering the tile shows its buttons; the expand button opens the viewer even now.
  const grid::TileButtons buttons = grid::tile_buttons(ImRect(tile_point(2, 0, 0), tile_point(2, 1, 1)));
  click(buttons.expand.GetCenter());
  EXPECT_TRUE(app.viewer_open);
  EXPECT_EQ(app.current_index, 2u);
  ASSERT_FALSE(harness.host().commands().empty());
  const auto* fullscreen = std::get_if<toolkit::Fullscreen>(&harness.host().commands().back());
  ASSERT_NE(fullscreen, nullptr);
  EXPECT_TRUE(fullscreen->on);

  app.viewer_open = false;
  app.command_in_flight = false;
  app.editor_open = true;
  app.current_index = 0;
  click(tile_point(2));
  click(buttons.expand.GetCenter());
  EXPECT_FALSE(app.viewer_open);
  EXPECT_EQ(app.current_index, 0u);
  EXPECT_FALSE(app.last_decision.at.has_value());
  EXPECT_EQ(app.undo_depth, 0u);
}

TEST_F(Grid, TheRotateButtonTurnsRightAndWithShiftLeft) {
  open(4);
  ASSERT_TRUE(grid::tile_buttons(ImRect(tile_point(1, 0, 0), tile_point(1, 1, 1))).rotate);
  const ImVec2 rotate = grid::tile_buttons(ImRect(tile_point(1, 0, 0), tile_point(1, 1, 1))).rotate->GetCenter();
  click(rotate);
  ASSERT_TRUE(settle());
  EXPECT_EQ(app.rotations.at(1), 1u);
  EXPECT_EQ(app.current_index, 1u);
  EXPECT_FALSE(app.last_decision.at.has_value()) << "a turn is no decision";
  toolkit::Modifiers shift;
  shift.shift = true;
  click(rotate, PointerButton::primary, shift);
  ASSERT_TRUE(settle());
  EXPECT_EQ(app.rotations.at(1), 0u);
}

TEST_F(Grid, APressReleasedFramesLaterStillClicksTheTileAndItsButtons) {
  open(4);
  const std::string name = name_of(1);
  held_click(tile_point(1), PointerButton::secondary);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(fs::exists(fs::path(photos.path()) / "rejected" / name));
  EXPECT_EQ(app.undo_depth, 1u);

  const grid::TileButtons buttons = grid::tile_buttons(ImRect(tile_point(0, 0, 0), tile_point(0, 1, 1)));
  ASSERT_TRUE(buttons.rotate);
  held_click(buttons.rotate->GetCenter());
  ASSERT_TRUE(settle());
  EXPECT_EQ(app.rotations.at(0), 1u);
  EXPECT_EQ(app.undo_depth, 2u) << "the turn, and no decision under the button";

  // The turn has changed the tile's shape.
  held_click(grid::tile_buttons(ImRect(tile_point(0, 0, 0), tile_point(0, 1, 1))).expand.GetCenter());
  EXPECT_TRUE(app.viewer_open);
  EXPECT_EQ(app.current_index, 0u);
}

// The second click of a double click comes 150 ms after the first; by then the engine has
// answered the first and the neighbour has slid under the pointer.
TEST_F(Grid, ADoubleClickOnATileKeepsOnlyThePhotoThatWasUnderThePointer) {
  open(8);
  const ImVec2 at = tile_point(1);
  const std::string first = name_of(1);
  const std::string neighbour = name_of(2);
  const double pressed_at = ImGui::GetTime() + 0.5;
  hand_click(at, pressed_at);
  ASSERT_LT(answered(), pressed_at + 0.15);
  ASSERT_EQ(name_of(1), neighbour) << "the neighbour now lies under the pointer";
  hand_click(at, pressed_at + 0.15);
  ASSERT_TRUE(settle());
  EXPECT_EQ(names_in("keep"), std::set<std::string>{first});
  EXPECT_EQ(app.undo_depth, 1u);
}

TEST_F(Grid, AClickRightAfterAPhotoSlidUnderThePointerIsHeldBackButNotOneThePointerMadeItself) {
  open_landscapes(30);
  // In rows of small tiles a turn moves the far tiles a long way: tile 7, turned, moves tile 8's
  // rotate button partly under where its own was.
  const float default_size = app.settings.thumbnail_size;
  const float small_size = 100.0f;
  const std::size_t far = 7;
  enum class First { keep, turn, turn_far };
  enum class Then { nothing, keeps, turns };
  struct Case {
    const char* what;
    // The first press: a keep in the middle of tile 1, a turn low on its rotate button (its
    // turned picture lies there then, below the button), or a turn of the far small tile.
    First first;
    double after;          // seconds from the first press to the second (ImGui's double-click time is 0.3)
    bool same_spot;        // the second press is at the first one's spot, else in the middle of tile 3
    bool away_and_back;    // the pointer leaves that spot and comes back to it before the press
    Then then;             // what the second press does to the photo under it
  } cases[] = {{"at once", First::keep, 0.13, true, false, Then::nothing},
               {"within the double-click time", First::keep, 0.28, true, false, Then::nothing},
               {"after the double-click time", First::keep, 0.45, true, false, Then::keeps},
               {"on a tile the pointer moved to", First::keep, 0.18, false, false, Then::keeps},
               {"after a turn, past the double-click time", First::turn, 0.88, true, false, Then::nothing},
               {"after a turn, 2 s later", First::turn, 2.08, true, false, Then::nothing},
               {"after a turn, once the pointer moved away and back", First::turn, 0.88, true, true, Then::keeps},
               {"after a turn, on a tile the pointer moved to", First::turn, 0.18, false, false, Then::keeps},
               {"on a rotate button a turn brought, at once", First::turn_far, 0.18, true, false, Then::nothing},
               {"on a rotate button a turn brought, past the double-click time", First::turn_far, 0.88, true, false,
                Then::turns}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app.settings.thumbnail_size = c.first == First::turn_far ? small_size : default_size;
    harness.frame();
    std::optional<ImVec2> under_neighbours_button;
    if (c.first == First::turn_far) {
      under_neighbours_button = spot_that_a_turn_puts_the_next_rotate_button_on(far);
      ASSERT_TRUE(under_neighbours_button);
    }
    const std::uint64_t depth = app.undo_depth;
    const ImVec2 at = c.first == First::keep   ? tile_point(1)
                      : c.first == First::turn ? spot_on_turned_picture(1)
                                               : *under_neighbours_button;
    const double first_pressed = ImGui::GetTime() + 0.5;
    hand_click(at, first_pressed);
    const double shown = answered();
    ASSERT_LT(shown, first_pressed + c.after) << "the answer came before the second press";
    ASSERT_EQ(app.undo_depth, depth + 1);
    if (c.first == First::turn) {
      ASSERT_EQ(app.rotations.at(1), 1u);
      const grid::TileButtons turned = grid::tile_buttons(tile_rect(1));
      ASSERT_TRUE(tile_rect(1).Contains(at) && !turned.expand.Contains(at) &&
                  !(turned.rotate && turned.rotate->Contains(at)))
          << "the turned photo's picture lies under the pointer";
    }
    if (c.first == First::turn_far) {
      ASSERT_EQ(app.rotations.at(far), 1u);
    }
    const std::size_t second_index = !c.same_spot ? 3 : c.first == First::turn_far ? far + 1 : 1;
    const ImVec2 second_at = c.same_spot ? at : tile_point(second_index);
    if (c.away_and_back) step(0.1, {toolkit::PointerMoved{ImVec2(second_at.x + 1.0f, second_at.y)}});
    const std::uint64_t second_id = app.photos.at(second_index).id;
    const std::string second = name_of(second_index);
    const std::uint8_t turns = app.rotations.at(second_index);
    hand_click(second_at, first_pressed + c.after);
    ASSERT_TRUE(settle());
    EXPECT_EQ(names_in("keep").count(second), c.then == Then::keeps ? 1u : 0u) << second;
    EXPECT_EQ(app.undo_depth, depth + (c.then == Then::nothing ? 1 : 2));
    if (c.then != Then::keeps) {
      EXPECT_EQ(turns_of(second_id), turns + (c.then == Then::turns ? 1 : 0)) << second;
    }
    unturn_all();
  }
}

TEST_F(Grid, ADoubleClickOnTheRotateButtonTurnsThePhotoButNeverKeepsIt) {
  open_landscapes(12);
  // The row that takes the turned photo is lower and the button moves up and left, off this spot.
  const ImVec2 at = spot_on_turned_picture(1);
  const double pressed_at = ImGui::GetTime() + 0.5;
  hand_click(at, pressed_at);
  ASSERT_LT(answered(), pressed_at + 0.15);
  ASSERT_EQ(app.rotations.at(1), 1u);

  const auto moved = grid::tile_buttons(tile_rect(1)).rotate;
  ASSERT_FALSE(moved && moved->Contains(at)) << "the turned row has moved the button away";
  ASSERT_TRUE(tile_rect(1).Contains(at)) << "the photo itself lies under the pointer now";

  hand_click(at, pressed_at + 0.15);
  ASSERT_TRUE(settle());
  EXPECT_EQ(app.photos.size(), 12u);
  EXPECT_TRUE(names_in("keep").empty());
  EXPECT_FALSE(app.last_decision.at);
  EXPECT_GE(app.rotations.at(1), 1u);
}

TEST_F(Grid, ADoubleClickOnTheExpandButtonOpensTheViewerAndDecidesNothing) {
  open(4);
  const ImVec2 at = grid::tile_buttons(tile_rect(1)).expand.GetCenter();
  const double pressed_at = ImGui::GetTime() + 0.5;
  hand_click(at, pressed_at);
  ASSERT_TRUE(app.viewer_open);
  hand_click(at, pressed_at + 0.15);
  ASSERT_TRUE(settle());
  EXPECT_EQ(app.photos.size(), 4u);
  EXPECT_FALSE(app.last_decision.at);
}

TEST_F(Grid, ASelfTestLearnsWhereTheThirdTileAndItsRotateButtonAre) {
  open(2);
  start_self_test(app, data.path());
  harness.frame();
  EXPECT_FALSE(app.self_test->tile_two_centre) << "two photos have no third tile";

  app.self_test.reset();
  make_photos(photos, 5);
  app.open_folder(photos.path());
  ASSERT_TRUE(settle());
  start_self_test(app, data.path());
  harness.frame();
  const ImRect tile(tile_point(2, 0, 0), tile_point(2, 1, 1));
  ASSERT_TRUE(app.self_test->tile_two_centre);
  EXPECT_FLOAT_EQ(app.self_test->tile_two_centre->x, tile.GetCenter().x);
  EXPECT_FLOAT_EQ(app.self_test->tile_two_centre->y, tile.GetCenter().y);
  const auto rotate = grid::tile_buttons(tile).rotate;
  ASSERT_TRUE(rotate && app.self_test->tile_two_rotate_centre);
  EXPECT_FLOAT_EQ(app.self_test->tile_two_rotate_centre->x, rotate->GetCenter().x);
  EXPECT_FLOAT_EQ(app.self_test->tile_two_rotate_centre->y, rotate->GetCenter().y);
}

TEST_F(Grid, TilesAskForTheirThumbnailAndTierAndShowWhichFailed) {
  open(2);
  const std::string path = file_of(0);
  const layout::TileRect& tile = app.layout.tiles.at(0);
  const std::uint32_t tier = grid::tile_tier(path, tile.right - tile.left, tile.bottom - tile.top, 1.0f);
  EXPECT_EQ(tier, 800u);
  EXPECT_TRUE(app.textures->is_wanted(path, textures::thumbnail_size));
  // The fake photo cannot be decoded: its thumbnail and its tier both fail, in
  // whichever order the four loaders finish them.
  EXPECT_TRUE(harness.frames_until([&] { return app.textures->has_failed(path, tier); }, 10s));
  EXPECT_TRUE(harness.frames_until([&] { return app.textures->has_failed(path, textures::thumbnail_size); }, 10s));
}

TEST_F(Grid, TilesBeyondTheTextureBudgetSettleOnTheirThumbnails) {
  // 60 distinct photos of 1000 x 750: tiers of 800 x 600 (1.8 MiB each) under a budget of 12 MiB,
  // about 30 tiles on screen and two rows of prefetched thumbnails (0.2 MiB each) besides.
  for (int index = 0; index < 60; ++index) {
    const fixtures::Bytes bytes = fixtures::jpeg(1000, 750, [index](std::uint32_t x, std::uint32_t y) {
      return fixtures::Rgba{static_cast<std::uint8_t>(x / 4), static_cast<std::uint8_t>(y / 3),
                            static_cast<std::uint8_t>(index * 4)};
    });
    photos.write("photo" + std::to_string(index) + ".jpg", std::string(bytes.begin(), bytes.end()));
  }
  app.open_folder(photos.path());
  ASSERT_TRUE(settle());
  ASSERT_EQ(app.photos.size(), 60u);
  app.textures->set_texture_budget(12 * 1024 * 1024);

  // Steady: nothing in flight and no upload for 40 frames in a row.
  std::uint64_t uploads = 0;
  int quiet = 0;
  const bool steady = harness.frames_until(
      [&] {
        std::this_thread::sleep_for(2ms);
        quiet = app.textures->in_flight_count() == 0 && app.textures->loaded_count() == uploads ? quiet + 1 : 0;
        uploads = app.textures->loaded_count();
        return quiet >= 40;
      },
      30s);
  ASSERT_TRUE(steady) << "uploads never stop: " << app.textures->loaded_count() << " so far";

  std::size_t visible = 0, on_thumbnail = 0;
  for (std::size_t index = 0; index < app.photos.size(); ++index) {
    const std::string path = file_of(index);
    const layout::TileRect& tile = app.layout.tiles.at(index);
    const std::uint32_t tier = grid::tile_tier(path, tile.right - tile.left, tile.bottom - tile.top, 1.0f);
    if (!app.textures->is_wanted(path, tier)) continue;
    ++visible;
    const bool has_tier = app.textures->find(path, tier).has_value();
    EXPECT_TRUE(has_tier || app.textures->find(path, textures::thumbnail_size)) << "tile " << index << " shows no picture";
    if (!has_tier) {
      ++on_thumbnail;
      EXPECT_TRUE(app.textures->is_over_budget(path, tier)) << "tile " << index;
    }
  }
  EXPECT_GE(visible, 15u);
  EXPECT_GT(on_thumbnail, 0u) << "the tiles should not all have fitted";
  EXPECT_LE(app.textures->texture_bytes(), app.textures->texture_budget());
  for (int frame = 0; frame < 20; ++frame) harness.frame();
  EXPECT_EQ(app.textures->loaded_count(), uploads);
}

TEST(GridGeometry, TileTiers) {
  struct Case {
    const char* path;
    float width, height, pixels_per_point;
    std::uint32_t tier;
  } cases[] = {
      {"/a/anim.GIF", 100, 80, 1.5f, 160}, {"/a/photo.jpg", 100, 80, 1.5f, 800},
      {"/a/photo.jpg", 2000, 10, 1.0f, 3200}, {"/a/photo.jpg", 10, 5000, 1.0f, 4096},
      {"/a/anim.gif", 700, 80, 1.0f, 800},   {"/a/photo.jpg", 800, 80, 1.0f, 800},
      {"/a/photo.jpg", 801, 80, 1.0f, 1600}, {"/a/photo.jpg", NAN, 80, 1.0f, 4096},
  };
  for (const Case& c : cases)
    EXPECT_EQ(grid::tile_tier(c.path, c.width, c.height, c.pixels_per_point), c.tier) << c.path << " " << c.width;
}

TEST(GridGeometry, TileButtons) {
  // 74 points hold both buttons with their insets and the gap, 73 only the expand button.
  const grid::TileButtons wide = grid::tile_buttons(ImRect(10, 20, 84, 120));
  EXPECT_EQ(wide.expand.Min.x, 84 - 6 - 28);
  EXPECT_EQ(wide.expand.Max.y, 120 - 6);
  ASSERT_TRUE(wide.rotate);
  EXPECT_EQ(wide.rotate->Min.x, 16.0f);
  EXPECT_EQ(wide.rotate->Max.x, 44.0f);
  EXPECT_FALSE(grid::tile_buttons(ImRect(10, 20, 83, 120)).rotate);
  // A flat tile: buttons as high as the tile, without inset.
  const grid::TileButtons flat = grid::tile_buttons(ImRect(0, 0, 200, 20));
  EXPECT_EQ(flat.expand.Min.y, 0.0f);
  EXPECT_EQ(flat.expand.Max.y, 20.0f);
  EXPECT_EQ(flat.expand.GetWidth(), 28.0f);
}

TEST(GridGeometry, VisibleRowsByTheirFirstTile) {
  layout::Layout rows;
  for (int row = 0; row < 5; ++row) {
    const float top = static_cast<float>(row) * 106.0f;
    rows.tiles.push_back({0, top, 150, top + 100});
    rows.rows.push_back({static_cast<std::uint64_t>(row), static_cast<std::uint64_t>(row + 1)});
  }
  struct Case {
    float top, bottom;
    std::size_t first, end;
  } cases[] = {{0, 50, 0, 1}, {100, 106, 0, 2}, {100.5f, 300, 1, 3}, {0, 1000, 0, 5}, {600, 700, 5, 5}};
  for (const Case& c : cases) {
    const grid::RowRange range = grid::visible_rows(rows, {c.top, c.bottom});
    EXPECT_EQ(range.first, c.first) << c.top;
    EXPECT_EQ(range.end, c.end) << c.top;
  }
}

class LongGrid : public Grid {
 protected:
  void SetUp() override { open(90); }
  bool wanted_thumbnail(std::size_t index) { return app.textures->is_wanted(file_of(index), textures::thumbnail_size); }
  std::size_t row_of(std::size_t index) {
    for (std::size_t row = 0; row < app.layout.rows.size(); ++row)
      if (app.layout.rows[row].end > index) return row;
    return app.layout.rows.size();
  }
  // The engine's answer with the photos in this order, the capture times final.
  void take_list(std::vector<catalog::Photo> order) {
    engine::EngineSnapshot snapshot;
    snapshot.photos = std::move(order);
    snapshot.quarter_turns.assign(snapshot.photos.size(), 0);
    snapshot.folder = app.folder;
    snapshot.capture_times_final = true;
    gallery::take_snapshot(app, std::move(snapshot), harness.context());
  }
  // Three seconds of frames: any scroll in motion has come to rest.
  void settle_view() {
    toolkit::ScriptedFrame later;
    later.seconds = 0.05;
    for (int i = 0; i < 60; ++i) harness.frame(later);
  }
};

TEST_F(LongGrid, PrefetchFollowsTheScrollDirectionOutsideTheDeadBand) {
  ASSERT_GT(app.layout.rows.size(), 10u);
  // Scroll to row 6 through the current tile.
  app.current_index = app.layout.rows[6].start;
  app.scroll_to_current = true;
  harness.frame();
  const float top = app.scroll_offset;
  ASSERT_NEAR(top, app.layout.tiles[app.current_index].top, 1.0f);
  const grid::RowRange seen = grid::visible_rows(app.layout, {top, top + 1.0f});
  ASSERT_EQ(seen.first, 6u);

  struct Step {
    float previous_offset;  // what the frame takes for the last frame's offset
    bool down;
  } steps[] = {{top + 1.0f, false}, {top - 0.05f, false}, {top - 5.0f, true}, {top + 0.05f, true}};
  for (const Step& step : steps) {
    app.scroll_to_current = true;  // keeps the view where it is
    app.scroll_offset = step.previous_offset;
    harness.frame();
    EXPECT_EQ(app.scrolling_down, step.down) << step.previous_offset - top;
    const layout::RowSpan above = app.layout.rows[4];
    EXPECT_EQ(wanted_thumbnail(above.start), !step.down) << "two rows above the view";
  }
}

TEST_F(LongGrid, DraggingATileScrollsTheGridAndDecidesNothing) {
  ASSERT_GT(app.layout.height, 2000.0f);
  const ImVec2 from = tile_point(app.layout.rows[3].start);
  const float start = app.scroll_offset;
  events({toolkit::PointerMoved{from}});
  events({toolkit::PointerButtonEvent{from, PointerButton::primary, true, {}}});
  ImVec2 at = from;
  for (int step = 0; step < 6; ++step) {
    at.y -= 50.0f;
    events({toolkit::PointerMoved{at}});
  }
  events({toolkit::PointerButtonEvent{at, PointerButton::primary, false, {}}});
  for (int i = 0; i < 3; ++i) harness.frame();
  EXPECT_NEAR(app.scroll_offset - start, 300.0f, 1.0f) << "the content follows the pointer";
  EXPECT_FALSE(app.last_decision.at) << "a drag is no click";
  EXPECT_EQ(app.photos.size(), 90u);
}

TEST_F(LongGrid, ScrollToCurrentJumpsToTheTileThenCentresIt) {
  const std::size_t index = app.layout.rows[9].start;
  app.perform(shortcuts::next, harness.context());
  app.current_index = index;
  harness.frame();
  EXPECT_NEAR(app.scroll_offset, app.layout.tiles[index].top, 1.0f);
  EXPECT_FALSE(app.scroll_to_current);
  toolkit::ScriptedFrame later;
  later.seconds = 0.05;
  for (int i = 0; i < 60; ++i) harness.frame(later);
  const layout::TileRect& tile = app.layout.tiles[index];
  const float view_height = app.grid_rect.max_y - app.grid_rect.min_y;
  EXPECT_NEAR(app.scroll_offset + view_height * 0.5f, (tile.top + tile.bottom) * 0.5f, 1.0f);
  EXPECT_EQ(row_of(index), 9u);
}

// The capture-time order can carry the selected photo far from the view: the grid follows it, so
// the next key decides a photo on screen. A move that leaves it in view scrolls nothing.
TEST_F(LongGrid, ASnapshotThatMovesTheSelectedPhotoOutOfViewScrollsToIt) {
  const float view_height = app.grid_rect.max_y - app.grid_rect.min_y;
  const auto in_view = [&](std::size_t index) {
    const layout::TileRect& tile = app.layout.tiles.at(index);
    return tile.top >= app.scroll_offset - 1.0f && tile.bottom <= app.scroll_offset + view_height + 1.0f;
  };

  // A photo gone before it moves it one place, still in view.
  app.current_index = app.layout.rows[5].start + 1;
  app.scroll_to_current = true;
  settle_view();
  const float shown = app.scroll_offset;
  ASSERT_GT(shown, 0.0f);
  const std::size_t before = app.current_index;
  take_list(std::vector<catalog::Photo>(app.photos.begin() + 1, app.photos.end()));
  settle_view();
  ASSERT_EQ(app.current_index, before - 1);
  EXPECT_TRUE(in_view(app.current_index));
  EXPECT_EQ(app.scroll_offset, shown) << "nothing to show";

  // A new order takes it from the top to the end.
  app.current_index = 1;
  app.scroll_to_current = true;
  settle_view();
  ASSERT_EQ(app.scroll_offset, 0.0f);
  const std::uint64_t selected = app.photos[1].id;
  take_list(std::vector<catalog::Photo>(app.photos.rbegin(), app.photos.rend()));
  ASSERT_EQ(app.current_index, app.photos.size() - 2);
  settle_view();
  EXPECT_EQ(app.photos[app.current_index].id, selected);
  EXPECT_TRUE(in_view(app.current_index)) << "offset " << app.scroll_offset;
}

// A snapshot that moves the selected photo far away shows it there only when its tile was at
// least partly in view: the user's own scroll (the wheel, a drag) that took it out stays.
TEST_F(LongGrid, ASnapshotFollowsTheSelectionOnlyWhenItsTileWasInView) {
  const std::vector<catalog::Photo> names = app.photos;
  const float view_height = app.grid_rect.max_y - app.grid_rect.min_y;
  const ImVec2 over_grid(app.grid_rect.min_x + 100.0f, app.grid_rect.min_y + view_height * 0.5f);

  enum class Scroll : std::uint8_t { drag, wheel, bar };
  struct Case {
    const char* how;
    Scroll scroll;
    float left_in_view;  // points of the selected tile still in view after a drag
    bool revealed;
  } cases[] = {{"dragged, 20 points of it still in view", Scroll::drag, 20.0f, true},
               {"dragged out of view", Scroll::drag, -30.0f, false},
               {"wheeled out of view", Scroll::wheel, 0.0f, false},
               {"scrolled out of view with the bar", Scroll::bar, 0.0f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    take_list(names);
    app.current_index = 0;
    app.scroll_to_current = true;
    settle_view();
    ASSERT_EQ(app.scroll_offset, 0.0f);
    const std::size_t selected_index = app.layout.rows[1].start + 1;
    app.current_index = selected_index;
    const std::uint64_t selected = app.photos[selected_index].id;
    const layout::TileRect tile = app.layout.tiles[selected_index];

    if (c.scroll == Scroll::drag) {
      // Pressed on a tile of the lower half of the view, moved up in steps as a hand does.
      ImVec2 at = over_grid;
      float left = tile.bottom - c.left_in_view;
      events({toolkit::PointerMoved{at}});
      events({toolkit::PointerButtonEvent{at, PointerButton::primary, true, {}}});
      while (left > 0.0f) {
        const float stride = std::min(left, 50.0f);
        at.y -= stride;
        left -= stride;
        events({toolkit::PointerMoved{at}});
      }
      events({toolkit::PointerButtonEvent{at, PointerButton::primary, false, {}}});
      harness.frame();
      ASSERT_NEAR(app.scroll_offset, tile.bottom - c.left_in_view, 1.0f) << "the content followed the pointer";
    } else if (c.scroll == Scroll::wheel) {
      events({toolkit::PointerMoved{over_grid}});
      for (int notch = 0; notch < 20 && app.scroll_offset <= tile.bottom; ++notch)
        events({toolkit::MouseWheel{toolkit::WheelUnit::line, ImVec2(0.0f, -1.0f), toolkit::WheelPhase::move, {}}});
      harness.frame();
      ASSERT_GT(app.scroll_offset, tile.bottom) << "the wheel took the tile out of view";
    } else {
      // The bar's handle, at the top of the bar beside the content, pulled down.
      ImVec2 at(app.grid_rect.max_x - layout::scroll_bar_reserve * 0.5f, app.grid_rect.min_y + 10.0f);
      events({toolkit::PointerMoved{at}});
      events({toolkit::PointerButtonEvent{at, PointerButton::primary, true, {}}});
      for (int step = 0; step < 40 && app.scroll_offset <= tile.bottom; ++step) {
        at.y += 5.0f;
        events({toolkit::PointerMoved{at}});
      }
      events({toolkit::PointerButtonEvent{at, PointerButton::primary, false, {}}});
      harness.frame();
      ASSERT_GT(app.scroll_offset, tile.bottom) << "the bar took the tile out of view";
    }
    ASSERT_EQ(app.current_index, selected_index) << "scrolling selects nothing";
    const float user_offset = app.scroll_offset;

    take_list(std::vector<catalog::Photo>(names.rbegin(), names.rend()));
    settle_view();
    ASSERT_EQ(app.photos[app.current_index].id, selected) << "the selection follows the photo";
    const layout::TileRect& moved = app.layout.tiles[app.current_index];
    if (c.revealed) {
      EXPECT_GE(moved.top, app.scroll_offset - 1.0f) << "offset " << app.scroll_offset;
      EXPECT_LE(moved.bottom, app.scroll_offset + view_height + 1.0f) << "offset " << app.scroll_offset;
    } else {
      EXPECT_EQ(app.scroll_offset, user_offset) << "the view stays where the user put it";
    }
  }
}

TEST_F(LongGrid, TheResumePointFollowsTheViewAndIsAppliedOnReopening) {
  app.current_index = app.layout.rows[5].start;
  app.scroll_to_current = true;
  harness.frame();
  harness.frame();
  ASSERT_TRUE(app.settings.resume);
  EXPECT_EQ(app.settings.resume->index, app.layout.rows[5].start);
  EXPECT_EQ(app.settings.resume->photo, file_of(app.layout.rows[5].start));
  EXPECT_NEAR(app.settings.resume->fraction, 0.0f, 0.01f);

  // A saved point inside row 7, photo 2 of that row, half way down its tile.
  const std::size_t saved = app.layout.rows[7].start + 2;
  app.settings.resume = settings::Resume{photos.path(), file_of(saved), saved, 0.5f};
  app.open_folder(photos.path());
  ASSERT_TRUE(settle());
  harness.frame();
  EXPECT_EQ(app.current_index, saved);
  const layout::TileRect& tile = app.layout.tiles[saved];
  // The toolkit scrolls by whole points.
  EXPECT_NEAR(app.scroll_offset, tile.top + (tile.bottom - tile.top) * 0.5f, 1.0f);
  ASSERT_TRUE(app.settings.resume);
  EXPECT_EQ(app.settings.resume->index, app.layout.rows[7].start) << "the top of the view is its row's first photo";
  EXPECT_NEAR(app.settings.resume->fraction, 0.5f, 0.01f);
}

}  // namespace
}  // namespace app_test
