// The self-test: its checks as tables, the exit report, and the driver itself under the
// windowless host on real pictures, with the 700 ms spacing fast-forwarded.
#include "ui/self_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "app/codecs.h"
#include "app/image_fixtures.h"
#include "platform/files.h"
#include "tests/ui/app_fixture.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;

// The photos keep the order of the ids, which matters where another list is matched to them by
// position.
std::vector<catalog::Photo> photos_with_ids(std::initializer_list<std::uint64_t> ids) {
  std::vector<catalog::Photo> photos;
  for (std::uint64_t id : ids) photos.push_back(catalog::Photo{std::nullopt, {"/p/" + std::to_string(id)}, id, 1.5f});
  return photos;
}

// An unreadable file becomes nullopt, so comparing it with an expected text fails the test instead
// of dereferencing an error.
std::optional<std::string> text_of(const std::string& path) {
  auto read = platform::read_whole_file(path);
  if (!read) return std::nullopt;
  return *read;
}

// Four photos are expected before the gesture. At most one may be gone, the undo depth may be at
// most one, and a missing photo must be the target if that is known. With 1, 2 and 3 listed, photo
// 4 is the one gone, so a target of 3 fails.
TEST(SelfTestChecks, TheGestureMaySortNothingOrExactlyItsTarget) {
  struct Case {
    const char* name;
    std::initializer_list<std::uint64_t> listed;
    std::uint64_t undo_depth;
    std::optional<std::uint64_t> target;
    bool holds;
  } cases[] = {
      {"nothing sorted (a lost click)", {1, 2, 3, 4}, 0, 3, true},
      {"the target kept", {1, 2, 4}, 1, 3, true},
      {"another photo kept", {1, 2, 3}, 1, 3, false},
      {"one gone, no target known", {1, 2, 3}, 1, std::nullopt, true},
      {"one gone in two steps", {1, 2, 4}, 2, 3, false},
      {"two gone", {1, 4}, 1, 3, false},
      {"nothing gone but two steps", {1, 2, 3, 4}, 2, 3, false},
      {"more than expected (counts as none gone)", {1, 2, 3, 4, 5}, 1, 3, true},
  };
  for (const Case& c : cases) {
    const std::vector<catalog::Photo> photos = photos_with_ids(c.listed);
    // The observed state is the photo list, the rotations, left empty here, and the undo depth.
    EXPECT_EQ(self_test::gesture_holds({photos, {}, c.undo_depth}, 4, c.target), c.holds) << c.name;
  }
}

// The target's id is turned into a position, and the turns are read at that position: id 8 is
// second and has 3 turns, id 9 is third and has 1. The text reports seen against expected photos,
// but only the seen values for turns and undo depth.
TEST(SelfTestChecks, TheRotationCheckFindsItsTargetByIdAndNamesWhatItSaw) {
  const std::vector<catalog::Photo> photos = photos_with_ids({7, 8, 9});
  const std::vector<std::uint8_t> turns{0, 3, 1};
  // One entry for three photos: id 9 is found at position 2, beyond the end, which must read as
  // None. None is a failure even when zero turns are expected.
  const std::vector<std::uint8_t> short_turns{0};
  struct Case {
    const char* name;
    std::span<const std::uint8_t> rotations;
    std::optional<std::uint64_t> target;
    std::uint8_t expected_turns;
    std::uint64_t expected_photos;
    std::uint64_t expected_undo;
    // An empty value means the check passed.
    std::optional<std::string> failure;  // the undo depth seen is always 1
  } cases[] = {
      {"turned as expected", turns, 9, 1, 3, 1, std::nullopt},
      {"turned the wrong way", turns, 8, 0, 3, 1, "Rotate on photo failed at stage 49: turns Some(3), photos 3/3, undo 1"},
      {"undo depth off", turns, 9, 1, 3, 0, "Rotate on photo failed at stage 49: turns Some(1), photos 3/3, undo 1"},
      {"a photo gone", turns, 9, 1, 4, 1, "Rotate on photo failed at stage 49: turns Some(1), photos 3/4, undo 1"},
      {"no target", turns, std::nullopt, 0, 3, 1, "Rotate on photo failed at stage 49: turns None, photos 3/3, undo 1"},
      {"target not listed", turns, 5, 0, 3, 1, "Rotate on photo failed at stage 49: turns None, photos 3/3, undo 1"},
      {"no turn entry", short_turns, 9, 0, 3, 1, "Rotate on photo failed at stage 49: turns None, photos 3/3, undo 1"},
  };
  for (const Case& c : cases) {
    const self_test::Observed observed{photos, c.rotations, 1};
    EXPECT_EQ(self_test::rotation_failure(observed, 49, c.expected_photos, c.target, c.expected_turns, c.expected_undo),
              c.failure)
        << c.name;
  }
}

TEST(SelfTestReport, NamesTheStageUnlessAVerdictExists) {
  TempFolder probe;
  launch::SelfTest test;
  test.probe_dir = probe.path();
  test.stage = 12;
  test.expected_photos = 20;
  test.write_exit_report(19, 1, true);
  EXPECT_EQ(text_of(probe / "FAIL.txt"), "Diagnostic closed at stage 12: photos 19/20, undo 1, viewer true");

  // Either kind of verdict must survive untouched. After a PASS, the second check also makes sure
  // that no FAIL.txt appears beside it.
  for (const char* verdict : {"PASS.txt", "FAIL.txt"}) {
    TempFolder other;
    test.probe_dir = other.path();
    other.write(verdict, "verdict");
    test.write_exit_report(0, 0, false);
    EXPECT_EQ(text_of(other / verdict), "verdict") << verdict;
    EXPECT_EQ(fs::exists(other / "FAIL.txt"), std::string(verdict) == "FAIL.txt") << verdict;
  }
  // Pins the length of the pass text at compile time, so an edit that changes its size stops the
  // build.
  static_assert(self_test::pass_text.size() == 251);
}

// The driver on a real App: two decodable photos, so the readiness rule is met.
class SelfTestRun : public testing::Test {
 protected:
  // The photos are written before the App is built on their folder. The run folder is only named
  // at this point, not created.
  void SetUp() override {
    fixtures::write_file(photos / "a.jpg", fixtures::grey_jpeg(64, 48));
    fixtures::write_file(photos / "b.jpg", fixtures::grey_jpeg(80, 60));  // no exact copy of a.jpg
    harness.emplace(data.path(), photos.path(), run_dir());
  }
  launch::App& app() { return harness->app(); }
  std::string run_dir() const { return probe / "run"; }
  // Frames, each as if the spacing had passed, until the counter reaches `stage` or the window is
  // asked to close.
  bool run_until_stage(std::uint64_t stage) {
    // Each check moves the stage's start back by one spacing, so the next frame sees the wait as
    // over. A close request also ends the loop and returns true, so callers must look at the stage
    // or the close flag to learn which happened.
    return harness->frames_until(
        [&] {
          app().self_test->stage_started -= self_test::step_spacing;
          return app().self_test->stage >= stage || harness->host().close_requested();
        },
        10s);
  }
  // Searches everything the host has recorded so far, not just the latest frame.
  bool screenshot_asked() {
    const auto& commands = harness->host().commands();
    return std::ranges::any_of(commands, [](const toolkit::ViewportCommand& command) {
      return std::holds_alternative<toolkit::TakeScreenshot>(command);
    });
  }

  // The folders are declared before the harness and so outlive it, which leaves the run folder in
  // place for whatever the App writes on closing.
  TempFolder data, photos, probe;
  std::optional<AppHarness> harness;
};

TEST_F(SelfTestRun, TwoPhotosEndWithTextDAtCounterSevenAndTheFirstScreenshotIsNumberOne) {
  ASSERT_TRUE(run_until_stage(1));
  EXPECT_EQ(app().self_test->expected_photos, 2u);
  EXPECT_TRUE(screenshot_asked());

  // The toolkit delivers the picture in a later frame.
  auto image = std::make_shared<toolkit::Image>();
  // Two pixels of four bytes each. The second has an alpha of 128, so the comparison below also
  // shows that partial transparency comes through the PNG unchanged.
  image->width = 2;
  image->height = 1;
  image->rgba = {10, 20, 30, 255, 40, 50, 60, 128};
  toolkit::ScriptedFrame delivery;
  delivery.events.push_back(toolkit::Screenshot{image});
  harness->frame(std::move(delivery));
  const auto png = codecs::decode_file(run_dir() + "/screen-1.png");
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->rgba, image->rgba);

  // Stage 100 is a bound that this run does not reach: the wait ends because the driver fails and
  // asks to close.
  ASSERT_TRUE(run_until_stage(100));
  EXPECT_TRUE(harness->host().close_requested());
  EXPECT_EQ(app().self_test->stage, 7u);
  EXPECT_EQ(text_of(run_dir() + "/FAIL.txt"), "Stage 7 failed: photos 2, history 0, viewer false, zoom false")
      << "no third tile, so the batch click injects nothing";
  // Destroying the harness shuts the App down, which is when the exit report could overwrite the
  // verdict. The file is therefore read once before and once after.
  harness.reset();
  EXPECT_EQ(text_of(run_dir() + "/FAIL.txt"), "Stage 7 failed: photos 2, history 0, viewer false, zoom false")
      << "the exit report adds nothing";
}

TEST_F(SelfTestRun, ARunStillWaitingAtTheTimeLimitEndsWithTheExitReport) {
  // The folder is made by hand because this run ends before any step has been taken.
  fs::create_directories(run_dir());
  harness->frame();
  EXPECT_FALSE(harness->host().close_requested());
  // Only the start of the whole run is moved, to one second past the limit. The stage's own clock
  // is left alone.
  app().self_test->started -= self_test::time_limit + 1s;
  harness->frame();
  EXPECT_TRUE(harness->host().close_requested());
  EXPECT_EQ(app().self_test->stage, 0u) << "no step runs once the time is up";
  // The expected count is still 0 because no step has recorded it. The seen count is taken from
  // the App, as the test does not wait for the photos to be listed. The harness is still alive
  // here, so the report is written while closing is requested, not at destruction.
  EXPECT_EQ(text_of(run_dir() + "/FAIL.txt"),
            fmt::format("Diagnostic closed at stage 0: photos {}/0, undo 0, viewer false", app().photos.size()));
}

}  // namespace
}  // namespace app_test
