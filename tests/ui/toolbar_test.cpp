// The top bar under the windowless host: its layout, its clicks and the wheel over
// the size slider, and the texts it shows.
#include "tests/ui/app_fixture.h"

#include <cmath>

#include "tests/support/headless_imgui.h"
#include "ui/gallery.h"
#include "ui/toolbar.h"

namespace app_test {
namespace {

using engine::EngineSnapshot;
using launch::Clock;

// The default 1240-point screen, the central panel's margins of 8 left and right and 4 on top:
// the bar runs from x 8 to 1232, its middle line at y 20. Items are 6 apart, separators 6 wide.
constexpr float bar_middle = 20.0f;
// The right-hand centres fit 32-point buttons counted in from the bar's end: 1232 - 16 = 1216 for
// the editor, 16 + 6 + 6 + 6 + 16 = 50 further left across a separator for reject all, then 16 + 6
// + 16 = 38 each for keep all and the pictogram. A changed width, gap or margin shifts these
// points, and the clicks below then miss their targets.
const ImVec2 open_kept_centre{100.0f, bar_middle};
const ImVec2 editor_centre{1216.0f, bar_middle};
const ImVec2 reject_all_centre{1166.0f, bar_middle};
const ImVec2 keep_all_centre{1128.0f, bar_middle};
const ImVec2 pictogram_centre{1090.0f, bar_middle};
const ImVec2 slider_right_end{1033.0f, bar_middle};
const ImVec2 slider_middle{989.0f, bar_middle};
const ImVec2 sort_centre{900.0f, bar_middle};
const ImVec2 grid_undo_centre{850.0f, bar_middle};
const ImVec2 zoom_centre{1040.0f, bar_middle};
const ImVec2 nowhere{600.0f, 600.0f};

// Builds photos and quarter_turns in step, one entry of each per id, as the two lists are matched
// by index. The turns are id % 4, so ids 1, 2, 3 carry turns 1, 2, 3, and a test can tell whether
// a turn stayed with its photo.
EngineSnapshot snapshot_of(std::vector<std::uint64_t> ids, std::uint64_t undo_depth = 0,
                           std::optional<std::string> folder = "/photos/trip") {
  EngineSnapshot snapshot;
  for (std::uint64_t id : ids) {
    snapshot.photos.push_back(catalog::Photo{std::nullopt, {"/photos/trip/" + std::to_string(id) + ".jpg"}, id, 1.5f});
    snapshot.quarter_turns.push_back(static_cast<std::uint8_t>(id % 4));
  }
  snapshot.folder = std::move(folder);
  snapshot.undo_depth = undo_depth;
  return snapshot;
}

class TopBar : public AppFixture {
 protected:

  // The panel's window exists from the first frame on; only then can the pointer be over it.
  void SetUp() override { harness.frame(); }
  // Hands the snapshot over without running a frame; the bar first reflects it in the next one,
  // such as the hover that begins a click.
  void take(EngineSnapshot snapshot) { gallery::take_snapshot(app, std::move(snapshot), harness.context()); }
  void frame_with(std::vector<toolkit::Event> events) {
    toolkit::ScriptedFrame scripted;
    scripted.events = std::move(events);
    harness.frame(std::move(scripted));
  }
  void hover(ImVec2 at) { frame_with({toolkit::PointerMoved{at}}); }
  // Move, press and release each get a frame of their own, since an immediate-mode widget looks at
  // the input once per frame. The pointer stays at the clicked point afterwards.
  void click(ImVec2 at) {
    hover(at);
    frame_with({toolkit::PointerButtonEvent{at, toolkit::PointerButton::primary, true, {}}});
    frame_with({toolkit::PointerButtonEvent{at, toolkit::PointerButton::primary, false, {}}});
  }
  // The move comes before the wheel event in the same frame, so the turn counts for the new
  // position.
  void wheel_over(ImVec2 at, float points) {
    frame_with({toolkit::PointerMoved{at},
                toolkit::MouseWheel{toolkit::WheelUnit::point, ImVec2(0.0f, points), toolkit::WheelPhase::move, {}}});
  }
};

TEST_F(TopBar, RecordsTheSelfTestTargetsWhereTheButtonsAre) {
  start_self_test(app, data.path());
  // The centres are recorded while the bar is drawn, so a frame has to pass between starting the
  // self test and reading them.
  harness.frame();
  // A copy, because the reset on the next line destroys the original.
  const launch::SelfTest recorded = *app.self_test;
  app.self_test.reset();  // only the bar's part of the diagnostic is wanted here
  const std::pair<std::optional<ImVec2>, ImVec2> cases[] = {
      {recorded.editor_button_centre, editor_centre},
      {recorded.reject_all_centre, reject_all_centre},
      {recorded.keep_all_centre, keep_all_centre},
      {recorded.swap_pictogram_centre, pictogram_centre},
  };
  for (const auto& [centre, expected] : cases) {
    ASSERT_TRUE(centre);
    EXPECT_FLOAT_EQ(centre->x, expected.x);
    EXPECT_FLOAT_EQ(centre->y, expected.y);
  }
}

TEST_F(TopBar, FolderButtonsWorkOnlyWithAFolderOpen) {
  click(open_kept_centre);
  EXPECT_FALSE(app.status_text) << "disabled without a folder";

  take(snapshot_of({1}));
  click(open_kept_centre);
  // The notice shows that the button reacted this time, and that its path is the snapshot's folder
  // with /keep appended.
  EXPECT_EQ(app.status_text, "/photos/trip/keep is not available yet. Sort a photo into this folder first.");
}

TEST_F(TopBar, BatchButtonsDecideTheWholeListInItsOrder) {
  click(keep_all_centre);
  EXPECT_FALSE(app.command_in_flight) << "nothing to decide in an empty list";

  // With photos in the list the button sends a command, and the decision is stamped at once with
  // its direction and time.
  take(snapshot_of({1, 2, 3}));
  click(reject_all_centre);
  EXPECT_TRUE(app.command_in_flight);
  EXPECT_TRUE(app.last_decision.reject);
  EXPECT_TRUE(app.last_decision.at);
}

TEST_F(TopBar, KeepAllStampsAKeep) {
  take(snapshot_of({1, 2}));
  click(keep_all_centre);
  EXPECT_TRUE(app.command_in_flight);
  EXPECT_FALSE(app.last_decision.reject);
  EXPECT_TRUE(app.last_decision.at);
}

TEST_F(TopBar, UndoSendsOnlyWithHistory) {
  take(snapshot_of({1}, 0));
  click(grid_undo_centre);
  EXPECT_FALSE(app.command_in_flight) << "no history: disabled";
  // The same photo again with only the undo depth changed from 0 to 3, so the history alone
  // accounts for the different outcome.
  take(snapshot_of({1}, 3));
  click(grid_undo_centre);
  EXPECT_TRUE(app.command_in_flight);
}

TEST_F(TopBar, ASlowCommandDisablesOpenBatchAndUndoAndShowsNoTooltip) {
  take(snapshot_of({1, 2}, 4));
  // The tooltip must show before the command is made slow; otherwise its absence in the loop would
  // prove nothing.
  hover(grid_undo_centre);
  EXPECT_TRUE(testing_support::HeadlessImGui::tooltip_shown());

  app.command_in_flight = true;
  // Dating the command one second back makes it count as slow without the test having to wait.
  app.command_sent_at = Clock::now() - std::chrono::seconds(1);
  for (const ImVec2 at : {grid_undo_centre, keep_all_centre, reject_all_centre}) {
    hover(at);
    EXPECT_FALSE(testing_support::HeadlessImGui::tooltip_shown()) << at.x;
  }
  // The first button of the bar: it starts at x 8, and half of 32 points puts its centre at 24.
  click(ImVec2(24.0f, bar_middle));
  EXPECT_FALSE(app.folder_dialog) << "open folder is disabled while slow";
  hover(editor_centre);
  EXPECT_TRUE(testing_support::HeadlessImGui::tooltip_shown()) << "the editor stays available";
}

TEST_F(TopBar, EditorButtonOpensTheEditor) {
  click(editor_centre);
  EXPECT_TRUE(app.editor_open);
}

TEST_F(TopBar, PictogramSwapsTheButtonsAndSaysSo) {
  click(pictogram_centre);
  EXPECT_TRUE(app.settings.swapped);
  ASSERT_TRUE(app.flash);
  EXPECT_EQ(app.flash->text, "Buttons swapped · Left click: reject · Right click: keep");
  // Copied before the second click, which overwrites the flash.
  const Clock::time_point first = app.flash->shown_at;

  click(pictogram_centre);
  EXPECT_FALSE(app.settings.swapped) << "two clicks bring it back";
  EXPECT_EQ(app.flash->text, "Buttons swapped · Left click: keep · Right click: reject");
  EXPECT_GT(app.flash->shown_at, first) << "the second notice replaces the first";
}

TEST_F(TopBar, SortToggleReversesPhotosAndTurnsTogetherAndBack) {
  take(snapshot_of({1, 2, 3}));
  app.current_index = 2;
  app.layout.dirty = false;
  click(sort_centre);
  EXPECT_TRUE(app.settings.newest_first);
  EXPECT_EQ(ids_of(app), (std::vector<std::uint64_t>{3, 2, 1}));
  // The turns were 1, 2, 3 beside ids 1, 2, 3. Had only the photos been reversed, photo 3 would
  // now be shown with the turn of photo 1.
  EXPECT_EQ(app.rotations, (std::vector<std::uint8_t>{3, 2, 1}));
  EXPECT_EQ(app.current_index, 0u);
  EXPECT_FALSE(app.command_in_flight) << "nothing goes to the engine";

  // Photo 2 sits in the middle and keeps index 1 under a reversal, so ending at 0 shows that the
  // toggle selects the first photo and does not follow the selected one.
  app.current_index = 1;
  click(sort_centre);
  EXPECT_FALSE(app.settings.newest_first);
  EXPECT_EQ(ids_of(app), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(app.current_index, 0u);
}

// The toggle selects the first photo: the grid shows it, from wherever it was scrolled.
TEST_F(TopBar, SortToggleShowsTheTopOfTheGrid) {
  std::vector<std::uint64_t> ids;
  for (std::uint64_t id = 1; id <= 120; ++id) ids.push_back(id);
  take(snapshot_of(ids));
  // Sixty frames of 0.05 s give the view three seconds of frame time to finish scrolling.
  const auto settle_view = [&] {
    toolkit::ScriptedFrame later;
    later.seconds = 0.05;
    for (int i = 0; i < 60; ++i) harness.frame(later);
  };
  app.current_index = 119;
  app.scroll_to_current = true;
  settle_view();
  // The grid must really be scrolled down here, or the offset of 0 at the end would hold without
  // the toggle doing anything.
  ASSERT_GT(app.scroll_offset, 1000.0f);
  click(sort_centre);
  settle_view();
  EXPECT_TRUE(app.settings.newest_first);
  EXPECT_EQ(app.current_index, 0u);
  EXPECT_EQ(app.scroll_offset, 0.0f);
}

TEST_F(TopBar, ZoomButtonInTheViewerTogglesActualSizeAndResetsThePan) {
  take(snapshot_of({1, 2}));
  app.viewer_open = true;
  // A pan that is nonzero on both axes, so that each zero below must come from the click.
  app.pan = ImVec2(30.0f, -12.0f);
  click(zoom_centre);
  EXPECT_TRUE(app.actual_size);
  EXPECT_EQ(app.pan.x, 0.0f);
  EXPECT_EQ(app.pan.y, 0.0f);
  click(zoom_centre);
  EXPECT_FALSE(app.actual_size);
}

TEST_F(TopBar, WheelOverTheSliderResizesWithinTheRangeAndScrollsNothingElse) {
  take(snapshot_of({1}));
  struct Case {
    float start;
    float points;
    float expected;
  };
  // The size grows by a factor of exp(0.002 * points) and is held to 100..2400. From 190, 100
  // points give about 232; 2300 would reach about 2809 and stops at 2400; 110 with -200 points
  // would fall to about 74 and stops at 100.
  const Case cases[] = {
      {190.0f, 100.0f, 190.0f * std::exp(0.2f)},
      {2300.0f, 100.0f, 2400.0f},
      {110.0f, -200.0f, 100.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    app.settings.thumbnail_size = c.start;
    wheel_over(slider_middle, c.points);
    EXPECT_NEAR(app.settings.thumbnail_size, c.expected, 0.01f);
    EXPECT_EQ(ImGui::GetIO().MouseWheel, 0.0f) << "the turn is taken from the rest of the frame";
  }
  app.settings.thumbnail_size = 500.0f;
  wheel_over(nowhere, 100.0f);
  EXPECT_EQ(app.settings.thumbnail_size, 500.0f) << "elsewhere the wheel is not the slider's";
}

TEST_F(TopBar, ClickAtTheSliderEndGivesTheLargestSize) {
  take(snapshot_of({1}));
  // The right end of the slider stands for the same upper limit at which the wheel stops.
  click(slider_right_end);
  EXPECT_FLOAT_EQ(app.settings.thumbnail_size, 2400.0f);
}

TEST(TopBarTexts, UndoBadge) {
  // Depths up to 99 are written out, 100 and above share one text, and 0 gives an empty badge.
  const std::pair<std::uint64_t, std::string> cases[] = {{0, ""}, {1, "1"}, {7, "7"}, {99, "99"}, {100, "99+"}, {5000, "99+"}};
  for (const auto& [depth, text] : cases) EXPECT_EQ(toolbar::undo_badge_text(depth), text) << depth;
}

TEST(TopBarTexts, Counter) {
  struct Case {
    std::uint64_t index;
    std::size_t count;
    bool viewer;
    const char* text;
  };
  // The grid ignores the index and uses the singular for exactly one photo. The viewer counts from
  // 1, so index 4 of 5 reads 5 / 5; index 9 is held to the count, and an empty list reads 0 / 0,
  // not 1 / 0.
  const Case cases[] = {
      {0, 0, false, "0 pics"}, {0, 1, false, "1 pic"}, {0, 2, false, "2 pics"},
      {0, 0, true, "0 / 0"},   {0, 5, true, "1 / 5"},  {4, 5, true, "5 / 5"},
      {9, 5, true, "5 / 5"},
  };
  for (const Case& c : cases) EXPECT_EQ(toolbar::counter_text(c.index, c.count, c.viewer), c.text);
}

TEST(TopBarTexts, FolderTitle) {
  // A trailing slash is ignored, and the root has no last component, which leaves the title empty.
  // The lone byte e9 is not valid UTF-8 and becomes the replacement character U+FFFD, encoded as
  // ef bf bd.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "Open a photo folder"},
      {"/", ""},
      {"/home/ana/Trip 2024", "Trip 2024"},
      {"/home/ana/Trip/", "Trip"},
      {"/home/ana/caf\xe9", "caf\xef\xbf\xbd"},
  };
  for (const auto& [folder, title] : cases) EXPECT_EQ(toolbar::folder_title(folder), title);
}

TEST(TopBarTexts, DecisionGlowLightsOnlyTheDecidedFolder) {
  const Clock::time_point decided = Clock::now();
  const auto at = [&](double seconds) {
    // The cast is needed because chrono does not implicitly convert floating-point seconds to a
    // clock duration with an integer count.
    return decided + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  };
  EXPECT_EQ(toolbar::folder_glow(false, std::nullopt, decided).kept, 0.0f);
  struct Case {
    double seconds;
    float glow;
  };
  // The light is full at 0.15 s and gone at 0.70 s; 0.425 s is the midpoint, (0.70 - 0.425) / 0.55
  // = 0.5. A time before the decision gives full light, not more than 1, and a late one stays at
  // 0.
  for (const Case c : {Case{-1.0, 1.0f}, Case{0.15, 1.0f}, Case{0.425, 0.5f}, Case{0.70, 0.0f}, Case{3.0, 0.0f}}) {
    SCOPED_TRACE(c.seconds);
    const toolbar::FolderGlow keep = toolbar::folder_glow(false, decided, at(c.seconds));
    EXPECT_NEAR(keep.kept, c.glow, 1e-4f);
    EXPECT_EQ(keep.rejected, 0.0f);
    const toolbar::FolderGlow reject = toolbar::folder_glow(true, decided, at(c.seconds));
    EXPECT_NEAR(reject.rejected, c.glow, 1e-4f);
    EXPECT_EQ(reject.kept, 0.0f);
  }
}

}  // namespace
}  // namespace app_test
