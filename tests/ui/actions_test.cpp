// The eighteen actions, the engine commands and the folder dialog, through the App under the
// windowless host with the real photo library and texture loaders on temporary folders.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/support/child_signal.h"
#include "tests/support/environment.h"
#include "tests/support/file_contents.h"
#include "tests/support/modifiers.h"
#include "ui/app_fixture.h"

namespace {

using namespace std::chrono_literals;
using app_test::eventually;
using launch::App;
using testing_support::read_file;
using testing_support::TempFolder;
namespace fs = std::filesystem;
namespace act = shortcuts;

// PATH holds only the test's own folder while it lives, so that no real desktop program (the
// file manager, the folder picker) ever starts.
struct ScopedPath : testing_support::ScopedEnvironment {
  explicit ScopedPath(const std::string& folder) : ScopedEnvironment("PATH", folder) {}
};

// A stand-in for a desktop program: a shell script in `folder` named `name`.
void fake_program(const TempFolder& folder, const std::string& name, const std::string& body) {
  const std::string path = folder.write("bin/" + name, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
}

toolkit::ScriptedFrame key_frame(toolkit::Key key, toolkit::Modifiers modifiers = {}) {
  toolkit::ScriptedFrame frame;
  frame.events = {toolkit::KeyEvent{key, std::nullopt, true, false, modifiers},
                  toolkit::KeyEvent{key, std::nullopt, false, false, modifiers}};
  return frame;
}

// The App on the photo folder (or none), its settings in a temporary application folder; the
// fake programs live in their own folder.
class Actions : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(programs.path() + "/bin");
    app_test::make_photos(photos, 4);
  }

  void start(std::optional<std::string> folder) {
    harness.reset();
    harness = std::make_unique<app_test::AppHarness>(app_data.path(), std::move(folder));
  }
  // Opens the photo folder and waits until the engine has answered and the capture times are in,
  // so that no snapshot of the engine's own accord arrives during the test.
  void start_on_photos() {
    start(photos.path());
    ASSERT_TRUE(settle());
    ASSERT_EQ(app().photos.size(), 4u);
  }

  App& app() { return harness->app(); }
  toolkit::Context& context() { return harness->context(); }
  toolkit::NullHost& host() { return harness->host(); }
  void frame() { harness->frame(); }
  bool frames_until(const std::function<bool()>& condition) { return harness->frames_until(condition, 10s); }
  bool settle() {
    return frames_until([&] { return !app().command_in_flight && app().capture_times_final; });
  }
  void perform(act::Action action) { app().perform(action, context()); }

  std::string file_of(std::size_t index) { return app().photos.at(index).files.front(); }
  std::string name_of(std::size_t index) { return fs::path(file_of(index)).filename().string(); }
  // One key press through the frame's input, as the keyboard gives it.
  void press(toolkit::Key key, toolkit::Modifiers modifiers = {}) { harness->frame(key_frame(key, modifiers)); }
  std::size_t viewport_commands() { return host().commands().size(); }

  TempFolder app_data;
  TempFolder photos;
  TempFolder programs;
  std::unique_ptr<app_test::AppHarness> harness;
};

// ---------------------------------------------------------------------------------------------
// Decisions, undo and rotation against the real engine

TEST_F(Actions, KeepRejectAndUndoMoveTheFilesAndStampTheGlow) {
  start_on_photos();
  const std::string first = file_of(0);
  const std::string second = file_of(1);
  app().pan = {5.0f, 5.0f};

  perform(act::keep);
  EXPECT_TRUE(app().command_in_flight);
  EXPECT_TRUE(app().command_sent_at.has_value());
  ASSERT_TRUE(app().last_decision.at.has_value());
  EXPECT_FALSE(app().last_decision.reject);
  EXPECT_EQ(app().pan.x, 0.0f);
  ASSERT_TRUE(settle());
  EXPECT_EQ(app().photos.size(), 3u);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::exists(photos / "keep/photo0.jpg"));

  // The selection stays at index 0, now the second photo.
  perform(act::reject);
  EXPECT_TRUE(app().last_decision.reject);
  ASSERT_TRUE(settle());
  EXPECT_EQ(app().photos.size(), 2u);
  EXPECT_TRUE(fs::exists(photos / "rejected/photo1.jpg"));
  EXPECT_EQ(app().undo_depth, 2u);

  perform(act::undo);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(fs::exists(second));
  EXPECT_FALSE(fs::exists(photos / "rejected"));  // the undone step created it
  perform(act::undo);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(fs::exists(first));
  EXPECT_EQ(app().photos.size(), 4u);
  EXPECT_EQ(app().undo_depth, 0u);

  // An empty history: the engine answers, the App still sent.
  perform(act::undo);
  EXPECT_TRUE(app().command_in_flight);
  ASSERT_TRUE(settle());
  EXPECT_EQ(app().photos.size(), 4u);
}

TEST_F(Actions, RotateTurnsTheCurrentPhotoWithoutResettingThePan) {
  start_on_photos();
  app().current_index = 2;
  app().pan = {3.0f, 4.0f};
  perform(act::rotate_right);
  EXPECT_TRUE(app().command_in_flight);
  EXPECT_EQ(app().pan.x, 3.0f);
  ASSERT_TRUE(settle());
  EXPECT_EQ(app().rotations.at(2), 1u);
  perform(act::rotate_left);
  ASSERT_TRUE(settle());
  perform(act::rotate_left);
  ASSERT_TRUE(settle());
  EXPECT_EQ(app().rotations.at(2), 3u);
  EXPECT_FALSE(app().last_decision.at.has_value());  // turns are not decisions
}

TEST_F(Actions, BatchKeepAndRejectSendOneCommandForTheWholeList) {
  start_on_photos();
  app().current_index = 3;
  perform(act::keep_all);
  EXPECT_FALSE(app().last_decision.reject);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(app().photos.empty());
  for (int index = 0; index < 4; ++index) EXPECT_TRUE(fs::exists(photos / ("keep/photo" + std::to_string(index) + ".jpg")));
  EXPECT_EQ(app().undo_depth, 1u);

  perform(act::undo);
  ASSERT_TRUE(settle());
  ASSERT_EQ(app().photos.size(), 4u);
  perform(act::reject_all);
  EXPECT_TRUE(app().last_decision.reject);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(app().photos.empty());
  EXPECT_TRUE(fs::exists(photos / "rejected/photo3.jpg"));

  // Nothing left: the batch actions send nothing and leave the pan alone.
  app().pan = {1.0f, 1.0f};
  const auto stamp = app().last_decision.at;
  perform(act::keep_all);
  perform(act::reject_all);
  EXPECT_FALSE(app().command_in_flight);
  EXPECT_EQ(app().last_decision.at, stamp);
  EXPECT_EQ(app().pan.x, 1.0f);
}

TEST_F(Actions, NothingHappensWithoutACurrentPhoto) {
  start_on_photos();
  app().current_index = 4;  // past the end
  app().pan = {2.0f, 2.0f};
  for (act::Action action : {act::keep, act::reject, act::rotate_right, act::rotate_left}) {
    perform(action);
    EXPECT_FALSE(app().command_in_flight) << int(action);
    EXPECT_EQ(app().pan.x, 2.0f) << int(action);
    EXPECT_FALSE(app().last_decision.at.has_value()) << int(action);
  }
  EXPECT_EQ(app().undo_depth, 0u);
  EXPECT_TRUE(fs::exists(photos / "photo0.jpg"));
}

TEST_F(Actions, ACommandInFlightDropsTheNextButKeepStillResetsThePan) {
  start_on_photos();
  perform(act::rotate_right);
  ASSERT_TRUE(app().command_in_flight);
  const auto sent_at = app().command_sent_at;
  app().status_text = "earlier";
  app().pan = {7.0f, 7.0f};

  for (act::Action action : {act::keep, act::reject, act::keep_all, act::reject_all}) {
    perform(action);
    EXPECT_FALSE(app().last_decision.at.has_value()) << int(action);
    EXPECT_EQ(app().pan.x, 0.0f) << int(action);
    app().pan = {7.0f, 7.0f};
  }
  perform(act::undo);
  perform(act::rotate_left);
  EXPECT_EQ(app().command_sent_at, sent_at);
  EXPECT_EQ(app().status_text, "earlier");  // dropping writes no message
  EXPECT_EQ(app().pan.x, 7.0f);             // undo and rotate leave the pan

  ASSERT_TRUE(settle());
  EXPECT_EQ(app().photos.size(), 4u);  // nothing was decided
  EXPECT_EQ(app().undo_depth, 1u);     // only the first turn
}

// Reject with ArrowDown, Ctrl+Z, then ArrowUp: the key keeps the photo that came back, in the
// grid and in the viewer alike. An undo that brings nothing back leaves the selection alone.
TEST_F(Actions, UndoSelectsThePhotoItBroughtBack) {
  using toolkit::Key;
  const toolkit::Modifiers ctrl = testing_support::mods(true, false, false);
  start_on_photos();
  for (const bool viewer : {false, true}) {
    SCOPED_TRACE(viewer ? "viewer" : "grid");
    if (viewer) press(Key::enter);
    ASSERT_EQ(app().viewer_open, viewer);
    app().current_index = 0;
    press(Key::right);
    const std::string chosen = name_of(1);
    press(Key::down);
    ASSERT_TRUE(settle());
    ASSERT_NE(name_of(1), chosen);
    press(Key::z, ctrl);
    ASSERT_TRUE(settle());
    ASSERT_EQ(app().photos.size(), 4u);
    EXPECT_EQ(name_of(app().current_index), chosen);
    press(Key::up);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(fs::exists(photos / ("keep/" + chosen)));
    press(Key::z, ctrl);  // back to four photos for the next round
    ASSERT_TRUE(settle());
    EXPECT_EQ(name_of(app().current_index), chosen);
  }

  // A file put where the kept one must return: the undo fails and moves nothing back.
  press(Key::escape);
  app().current_index = 1;
  const std::string kept = file_of(1);
  press(Key::up);
  ASSERT_TRUE(settle());
  photos.write(fs::path(kept).filename().string(), "in the way");
  press(Key::right);
  const std::string shown = name_of(app().current_index);
  press(Key::z, ctrl);
  ASSERT_TRUE(settle());
  ASSERT_TRUE(app().status_text);
  EXPECT_NE(app().status_text->find("Cannot restore"), std::string::npos);
  EXPECT_EQ(name_of(app().current_index), shown);
}

// A middle click on the second photo rejects the first two; the next key decides the third, in
// the grid and in the viewer alike.
TEST_F(Actions, AfterARejectThroughTheKeyDecidesThePhotoThatFollowed) {
  using toolkit::Key;
  const toolkit::Modifiers ctrl = testing_support::mods(true, false, false);
  start_on_photos();
  for (const bool viewer : {false, true}) {
    SCOPED_TRACE(viewer ? "viewer" : "grid");
    if (viewer) press(Key::enter);
    ASSERT_EQ(app().viewer_open, viewer);
    const std::string third = name_of(2);
    app().decide_by_click(1, ImGuiMouseButton_Middle, false);
    ASSERT_TRUE(settle());
    ASSERT_EQ(app().photos.size(), 2u);
    EXPECT_EQ(name_of(app().current_index), third);
    press(Key::down);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(fs::exists(photos / ("rejected/" + third)));
    for (int step = 0; step < 2; ++step) {
      press(Key::z, ctrl);
      ASSERT_TRUE(settle());
    }
    ASSERT_EQ(app().photos.size(), 4u);
  }
}

// Another program takes the first photo away; a middle click on the third then moves nothing, the
// folder is listed again, and the third stays selected: the next key rejects it, not the second
// that now follows the photo taken away. In the grid and in the viewer alike.
TEST_F(Actions, ARefusedRejectThroughKeepsTheClickedPhotoSelected) {
  using toolkit::Key;
  start_on_photos();
  TempFolder away;
  for (const bool viewer : {false, true}) {
    SCOPED_TRACE(viewer ? "viewer" : "grid");
    if (viewer) press(Key::enter);
    ASSERT_EQ(app().viewer_open, viewer);
    const std::string first = name_of(0), third = name_of(2);
    fs::rename(file_of(0), away / first);
    app().decide_by_click(2, ImGuiMouseButton_Middle, false);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(app().status_text);
    EXPECT_NE(app().status_text->find("has left the folder"), std::string::npos) << *app().status_text;
    ASSERT_EQ(app().photos.size(), 3u);
    EXPECT_FALSE(fs::exists(photos / "rejected"));
    EXPECT_EQ(name_of(app().current_index), third);
    press(Key::down);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(fs::exists(photos / ("rejected/" + third)));
    EXPECT_EQ(app().photos.size(), 2u) << "one photo rejected";
    fs::rename(away / first, photos / first);
    press(Key::z, testing_support::mods(true, false, false));
    ASSERT_TRUE(settle());
    ASSERT_EQ(app().photos.size(), 4u);
  }
}

// A photo copied into the folder between a rejection and its undo, older than the others, comes
// first in the new order: the undo selects the photo it brought back all the same, and the keep
// key keeps that one, not the newcomer.
TEST(UndoBesideNewFiles, TheKeyAfterTheUndoKeepsTheRestoredPhoto) {
  using toolkit::Key;
  TempFolder app_data, photos;
  const auto now = fs::file_time_type::clock::now();
  for (int n = 1; n <= 5; ++n) {
    const std::string name = "p" + std::to_string(n) + ".jpg";
    fs::last_write_time(photos.write(name, name), now - std::chrono::hours(10 - n));
  }
  app_test::AppHarness harness(app_data.path());
  App& app = harness.app();
  const auto settle = [&] {
    return harness.frames_until([&] { return !app.command_in_flight && app.capture_times_final; }, 10s);
  };
  const auto name_at = [&](std::size_t index) {
    return fs::path(app.photos.at(index).files.front()).filename().string();
  };
  app.open_folder(photos.path());
  ASSERT_TRUE(settle());
  harness.frame(key_frame(Key::right));
  harness.frame(key_frame(Key::right));
  ASSERT_EQ(name_at(app.current_index), "p3.jpg");
  harness.frame(key_frame(Key::down));
  ASSERT_TRUE(settle());
  ASSERT_TRUE(fs::exists(photos / "rejected/p3.jpg"));

  fs::last_write_time(photos.write("newcomer.jpg", "newcomer"), now - std::chrono::hours(20));
  harness.frame(key_frame(Key::z, testing_support::mods(true, false, false)));
  ASSERT_TRUE(settle());
  ASSERT_EQ(name_at(0), "newcomer.jpg");
  EXPECT_EQ(name_at(app.current_index), "p3.jpg");
  harness.frame(key_frame(Key::up));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(fs::exists(photos / "keep/p3.jpg"));
  EXPECT_TRUE(fs::exists(photos / "newcomer.jpg")) << "the newcomer is untouched";
}

// Last-write times that put the photos in the reverse of their names' order: the capture-time
// order arrives after the list in name order, and the first key decides the first tile shown.
TEST(FreshFolder, TheFirstKeyDecidesThePhotoShownFirst) {
  using toolkit::Key;
  for (const bool newest_first : {false, true}) {
    SCOPED_TRACE(newest_first ? "newest first" : "oldest first");
    TempFolder app_data, photos;
    const auto now = fs::file_time_type::clock::now();
    const std::vector<std::string> names = {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"};
    for (std::size_t index = 0; index < names.size(); ++index)
      fs::last_write_time(photos.write(names[index], names[index]), now - std::chrono::hours(index + 1));
    app_test::AppHarness harness(app_data.path());
    App& app = harness.app();
    app.settings.newest_first = newest_first;
    app.open_folder(photos.path());
    ASSERT_TRUE(harness.frames_until([&] { return !app.command_in_flight && app.capture_times_final; }, 10s));
    const std::string first = newest_first ? "a.jpg" : "e.jpg";
    ASSERT_EQ(fs::path(app.photos.at(0).files.front()).filename(), first);
    EXPECT_EQ(app.current_index, 0u);

    harness.frame(key_frame(Key::up));
    ASSERT_TRUE(harness.frames_until([&] { return !app.command_in_flight; }, 10s));
    EXPECT_TRUE(fs::exists(photos / ("keep/" + first)));
  }
}

// ---------------------------------------------------------------------------------------------
// Navigation and the viewer

TEST_F(Actions, NextAndPreviousStopAtTheEnds) {
  start_on_photos();
  app().pan = {1.0f, 1.0f};
  perform(act::previous);
  EXPECT_EQ(app().current_index, 0u);
  EXPECT_TRUE(app().scroll_to_current);
  EXPECT_EQ(app().pan.x, 0.0f);
  for (int step = 0; step < 5; ++step) perform(act::next);
  EXPECT_EQ(app().current_index, 3u);
  perform(act::previous);
  EXPECT_EQ(app().current_index, 2u);
}

TEST_F(Actions, NextWithNoPhotosStaysAtZero) {
  start(std::nullopt);
  frame();
  perform(act::next);
  EXPECT_EQ(app().current_index, 0u);
  perform(act::previous);
  EXPECT_EQ(app().current_index, 0u);
  // expand with no photos does nothing at all
  perform(act::expand);
  frame();
  EXPECT_FALSE(app().viewer_open);
  EXPECT_EQ(viewport_commands(), 0u);
}

TEST_F(Actions, ExpandZoomAndCollapse) {
  start_on_photos();
  // zoom in the grid does nothing
  perform(act::zoom);
  EXPECT_FALSE(app().actual_size);

  app().actual_size = true;
  app().pan = {4.0f, 4.0f};
  const std::size_t initial = viewport_commands();
  perform(act::expand);
  EXPECT_TRUE(app().viewer_open);
  EXPECT_FALSE(app().actual_size);  // always opens at fit
  EXPECT_EQ(app().pan.x, 0.0f);
  frame();
  ASSERT_EQ(viewport_commands(), initial + 1);
  EXPECT_TRUE(std::get<toolkit::Fullscreen>(host().commands().back()).on);

  app().pan = {4.0f, 4.0f};
  perform(act::zoom);
  EXPECT_TRUE(app().actual_size);
  EXPECT_EQ(app().pan.x, 0.0f);
  perform(act::zoom);
  EXPECT_FALSE(app().actual_size);

  app().scroll_to_current = false;
  perform(act::collapse);
  EXPECT_FALSE(app().viewer_open);
  EXPECT_TRUE(app().scroll_to_current);
  frame();
  EXPECT_FALSE(std::get<toolkit::Fullscreen>(host().commands().back()).on);

  // Collapse in the grid still leaves full screen and scrolls to the current tile.
  app().scroll_to_current = false;
  const std::size_t before = viewport_commands();
  perform(act::collapse);
  EXPECT_TRUE(app().scroll_to_current);
  frame();
  EXPECT_FALSE(app().scroll_to_current) << "the grid drew the current tile";
  ASSERT_EQ(viewport_commands(), before + 1);
  EXPECT_FALSE(std::get<toolkit::Fullscreen>(host().commands().back()).on);
}

TEST_F(Actions, DownAndUpStepRowsInTheGridOnly) {
  start_on_photos();
  // Two rows: photos 0 and 1, then 2 and 3, tiles 100 wide.
  layout::Layout grid;
  grid.tiles = {{0, 0, 100, 100}, {106, 0, 206, 100}, {0, 106, 100, 206}, {106, 106, 206, 206}};
  grid.rows = {{0, 2}, {2, 4}};
  app().layout = grid;
  app().current_index = 1;
  app().pan = {1.0f, 1.0f};

  perform(act::down);
  EXPECT_EQ(app().current_index, 3u);
  EXPECT_TRUE(app().scroll_to_current);
  EXPECT_EQ(app().pan.x, 0.0f);

  // No row below: the index stays, and the scroll and pan are set all the same.
  app().scroll_to_current = false;
  app().pan = {1.0f, 1.0f};
  perform(act::down);
  EXPECT_EQ(app().current_index, 3u);
  EXPECT_TRUE(app().scroll_to_current);
  EXPECT_EQ(app().pan.x, 0.0f);

  perform(act::up);
  EXPECT_EQ(app().current_index, 1u);

  app().viewer_open = true;
  app().scroll_to_current = false;
  app().pan = {1.0f, 1.0f};
  perform(act::down);
  perform(act::up);
  EXPECT_EQ(app().current_index, 1u);
  EXPECT_FALSE(app().scroll_to_current);
  EXPECT_EQ(app().pan.x, 1.0f);
}

// ---------------------------------------------------------------------------------------------
// The command channel

TEST_F(Actions, AFullChannelShowsItsTextAndLeavesTheBusyMarkClear) {
  start_on_photos();
  auto [sender, receiver] = quillmar::make_bounded_channel<engine::EngineCommand>(32);
  for (int index = 0; index < 32; ++index) ASSERT_FALSE(sender.try_send(engine::Undo{}));
  app().commands = std::move(sender);

  perform(act::keep);
  EXPECT_EQ(app().status_text, "sending on a full channel");
  EXPECT_FALSE(app().command_in_flight);
  EXPECT_FALSE(app().last_decision.at.has_value());

  // Room again: the next action goes through and clears the status text.
  ASSERT_EQ(receiver.try_receive().status, quillmar::ReceiveStatus::message);
  perform(act::keep);
  EXPECT_TRUE(app().command_in_flight);
  EXPECT_FALSE(app().status_text.has_value());
  EXPECT_TRUE(app().last_decision.at.has_value());
}

TEST_F(Actions, AfterTheEngineHasEndedEverySendShowsTheClosedChannel) {
  start_on_photos();
  // The engine ends when it cannot deliver a snapshot: take its receiver away.
  auto [unused_sender, other_receiver] = quillmar::make_unbounded_channel<engine::EngineSnapshot>();
  app().events = std::move(other_receiver);
  ASSERT_TRUE(eventually([&] {
    app().command_in_flight = false;  // no snapshot will come to clear it
    perform(act::undo);
    return app().status_text == "sending on a closed channel";
  }));
  for (act::Action action : {act::keep, act::reject, act::rotate_right, act::keep_all, act::undo}) {
    app().status_text.reset();
    app().command_in_flight = false;
    perform(action);
    EXPECT_EQ(app().status_text, "sending on a closed channel") << int(action);
    EXPECT_FALSE(app().command_in_flight);
  }
  app().status_text.reset();
  app().open_folder(photos.path());
  EXPECT_EQ(app().status_text, "sending on a closed channel");
  frame();  // the App keeps working
}

// ---------------------------------------------------------------------------------------------
// Opening folders

TEST_F(Actions, OpenFolderWhileBusyChangesNothing) {
  start_on_photos();
  TempFolder other;
  other.write("other.jpg");
  app().current_index = 2;
  perform(act::rotate_right);
  ASSERT_TRUE(app().command_in_flight);
  const auto generation = app().textures->generation();
  app().open_folder(other.path());
  EXPECT_EQ(app().current_index, 2u);
  EXPECT_EQ(app().textures->generation(), generation);
  EXPECT_TRUE(app().capture_times_final);
  ASSERT_TRUE(settle());
  EXPECT_EQ(app().folder, fs::canonical(photos.path()).string());
}

TEST_F(Actions, OpenFolderWhenIdleResetsTheViewAndTheTextures) {
  start_on_photos();
  TempFolder other;
  other.write("other.jpg");
  app().current_index = 3;
  app().viewer_open = true;
  app().scroll_offset = 120.0f;
  app().copy_check_requested = true;
  app().pending_resume = settings::Resume{};
  app().status_text = "old message";
  const auto generation = app().textures->generation();

  app().open_folder(other.path());
  EXPECT_EQ(app().current_index, 0u);
  EXPECT_FALSE(app().viewer_open);
  EXPECT_EQ(app().scroll_offset, 0.0f);
  EXPECT_TRUE(app().resume_pending);
  EXPECT_TRUE(app().scrolling_down);
  EXPECT_FALSE(app().copy_check_requested);
  EXPECT_FALSE(app().capture_times_final);
  EXPECT_FALSE(app().pending_resume.has_value());
  EXPECT_EQ(app().textures->generation(), generation + 1);
  EXPECT_EQ(app().textures->texture_count(), 0u);
  EXPECT_EQ(app().textures->in_flight_count(), 0u);
  EXPECT_TRUE(app().command_in_flight);
  EXPECT_FALSE(app().status_text.has_value());
  // The old photos stay until the new folder's first snapshot replaces them.
  EXPECT_EQ(app().photos.size(), 4u);
  ASSERT_TRUE(settle());
  EXPECT_EQ(app().photos.size(), 1u);
  EXPECT_EQ(app().folder, fs::canonical(other.path()).string());
}

// ---------------------------------------------------------------------------------------------
// The file manager

// A fake xdg-open that writes its argument count, its arguments one a line, and its process id,
// then ends with `exit_status`.
void fake_file_manager(const TempFolder& programs, int exit_status = 0) {
  fake_program(programs, "xdg-open",
               "{ echo \"$#\"; for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done; echo \"$$\"; } > \"" +
                   programs.path() + "/record.tmp\"\n"
                   "/bin/mv \"" + programs.path() + "/record.tmp\" \"" + programs.path() + "/record\"\n" +
                   "exit " + std::to_string(exit_status));
}

// The recorded call: the arguments, and true once its process is gone (reaped, not a zombie).
struct Recorded {
  std::vector<std::string> arguments;
  bool process_gone = false;
};

Recorded wait_for_file_manager(const TempFolder& programs) {
  Recorded recorded;
  const std::string record = programs / "record";
  if (!eventually([&] { return fs::exists(record); })) return recorded;
  std::istringstream lines(read_file(record));
  std::string line;
  std::getline(lines, line);
  const int count = std::stoi(line);
  for (int index = 0; index < count; ++index) {
    std::getline(lines, line);
    recorded.arguments.push_back(line);
  }
  std::getline(lines, line);
  const std::string process = "/proc/" + line;
  recorded.process_gone = eventually([&] { return !fs::exists(process); });
  fs::remove(record);
  return recorded;
}

TEST_F(Actions, TheFileManagerGetsTheFolderAsItsOneArgument) {
  fake_file_manager(programs);
  ScopedPath path(programs.path() + "/bin");
  start(std::nullopt);
  frame();

  const std::string awkward = photos / "a b \"quoted\" 'single' $(echo x) ; * -x";
  fs::create_directories(awkward);
  app().show_in_explorer(awkward);
  const Recorded recorded = wait_for_file_manager(programs);
  EXPECT_EQ(recorded.arguments, std::vector<std::string>{awkward});
  EXPECT_TRUE(recorded.process_gone);
  EXPECT_FALSE(app().status_text.has_value());

  // A folder that looks like an option still reaches it as a folder.
  app().show_in_explorer("-v");
  EXPECT_EQ(wait_for_file_manager(programs).arguments, std::vector<std::string>{"./-v"});
}

TEST_F(Actions, OpenSourceKeptAndRejectedFolders) {
  fake_file_manager(programs);
  ScopedPath path(programs.path() + "/bin");

  // No folder open: nothing at all.
  start(std::nullopt);
  frame();
  for (act::Action action : {act::open_source, act::open_kept, act::open_rejected}) perform(action);
  EXPECT_FALSE(app().status_text.has_value());
  harness.reset();
  EXPECT_FALSE(fs::exists(programs / "record"));

  start_on_photos();
  const std::string folder = *app().folder;
  perform(act::open_source);
  EXPECT_EQ(wait_for_file_manager(programs).arguments, std::vector<std::string>{folder});

  perform(act::open_kept);
  EXPECT_EQ(app().status_text, folder + "/keep is not available yet. Sort a photo into this folder first.");
  perform(act::keep);
  ASSERT_TRUE(settle());
  perform(act::open_kept);
  EXPECT_EQ(wait_for_file_manager(programs).arguments, std::vector<std::string>{folder + "/keep"});

  // A link to a folder counts; a link whose target is gone does not.
  TempFolder elsewhere;
  fs::create_symlink(elsewhere.path(), folder + "/rejected");
  perform(act::open_rejected);
  EXPECT_EQ(wait_for_file_manager(programs).arguments, std::vector<std::string>{folder + "/rejected"});
  fs::remove(folder + "/rejected");
  fs::create_symlink(elsewhere / "gone", folder + "/rejected");
  perform(act::open_rejected);
  EXPECT_EQ(app().status_text, folder + "/rejected is not available yet. Sort a photo into this folder first.");
  fs::remove(folder + "/rejected");
}

// xdg-open exits 3 when it finds no file manager: the waiting thread reaps it and the notice
// reaches the window on the next frame, which it asks for.
TEST_F(Actions, AFileManagerThatFailsIsReported) {
  fake_file_manager(programs, 3);
  ScopedPath path(programs.path() + "/bin");
  start_on_photos();
  const std::string kept = *app().folder + "/keep";
  fs::create_directories(kept);
  (void)host().take_redraw_request();
  perform(act::open_kept);
  EXPECT_FALSE(app().status_text.has_value()) << "the GUI does not wait for the file manager";
  EXPECT_TRUE(wait_for_file_manager(programs).process_gone) << "no zombie";
  EXPECT_TRUE(eventually([&] { return app().file_manager_failures.has_message(); }));
  // The waiting thread asks for the frame right after it sends the notice, not with it.
  EXPECT_TRUE(eventually([&] { return host().take_redraw_request(); }));
  frame();
  EXPECT_EQ(app().status_text,
            "Could not open folder: the file manager did not open " + kept + " (xdg-open exit status 3)");
}

// Started with SIGCHLD ignored, the program cannot see the opener's status: an opener that
// worked is no failure.
TEST_F(Actions, AnOpenerWhoseStatusCannotBeSeenIsNotReported) {
  testing_support::IgnoredChildSignal ignored;
  fake_file_manager(programs, 0);
  ScopedPath path(programs.path() + "/bin");
  start_on_photos();
  perform(act::open_source);
  EXPECT_TRUE(wait_for_file_manager(programs).process_gone);
  // The reaper reports right after the child is gone; a failure would be here by now.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(app().file_manager_failures.has_message());
  frame();
  EXPECT_FALSE(app().status_text.has_value()) << *app().status_text;
}

TEST_F(Actions, AFileManagerThatCannotStartIsReported) {
  ScopedPath path(programs.path() + "/bin");  // no xdg-open there
  start_on_photos();
  perform(act::open_source);
  EXPECT_EQ(app().status_text, "Could not open folder: No such file or directory (os error 2)");
}

// ---------------------------------------------------------------------------------------------
// Decisions on a photo list

TEST_F(Actions, SortPhotos) {
  start_on_photos();
  app().pan = {2.0f, 2.0f};
  app().sort_photos({}, true);
  EXPECT_FALSE(app().command_in_flight);
  EXPECT_EQ(app().pan.x, 2.0f);

  app().sort_photos({app().photos[1].id, app().photos[2].id}, true);
  EXPECT_TRUE(app().command_in_flight);
  EXPECT_TRUE(app().last_decision.reject);
  EXPECT_EQ(app().pan.x, 0.0f);
  ASSERT_TRUE(settle());
  EXPECT_EQ(app().photos.size(), 2u);
  EXPECT_TRUE(fs::exists(photos / "rejected/photo1.jpg"));
  EXPECT_TRUE(fs::exists(photos / "rejected/photo2.jpg"));
}

// ---------------------------------------------------------------------------------------------
// The folder dialog

TEST_F(Actions, APickedFolderIsOpened) {
  TempFolder chosen;
  chosen.write("chosen.jpg");
  fake_program(programs, "zenity", "echo '" + chosen.path() + "'");
  ScopedPath path(programs.path() + "/bin");
  start(std::nullopt);
  frame();
  perform(act::open);
  EXPECT_TRUE(app().folder_dialog.has_value());
  ASSERT_TRUE(frames_until([&] { return !app().folder_dialog.has_value(); }));
  ASSERT_TRUE(settle());
  EXPECT_EQ(app().folder, fs::canonical(chosen.path()).string());
  EXPECT_EQ(app().photos.size(), 1u);
}

TEST_F(Actions, CancelledAndFailedAnswers) {
  fake_program(programs, "zenity", "exit 1");
  ScopedPath path(programs.path() + "/bin");
  start_on_photos();
  const auto folder = app().folder;

  app().open_folder_dialog(context());
  ASSERT_TRUE(frames_until([&] { return !app().folder_dialog.has_value(); }));
  EXPECT_FALSE(app().status_text.has_value());
  EXPECT_EQ(app().folder, folder);

  fs::remove(programs / "bin/zenity");  // and no kdialog either
  app().status_text = "an older message";
  app().open_folder_dialog(context());
  ASSERT_TRUE(frames_until([&] { return !app().folder_dialog.has_value(); }));
  EXPECT_EQ(app().status_text, "No folder picker is installed: install zenity or kdialog");
  EXPECT_EQ(app().folder, folder);
}

// The picker opens in the open folder, else in the home folder. The windowless host has no
// window to attach it to.
TEST_F(Actions, ThePickerOpensInTheOpenFolderOrTheHomeFolder) {
  const std::string arguments = programs / "arguments";
  fake_program(programs, "zenity", "printf '%s\\n' \"$@\" > '" + arguments + "'\nexit 1");
  ScopedPath path(programs.path() + "/bin");
  const std::string fixed = "--file-selection\n--directory\n--title=Open photo folder\n";
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);

  start(std::nullopt);
  frame();
  perform(act::open);
  ASSERT_TRUE(frames_until([&] { return !app().folder_dialog.has_value(); }));
  EXPECT_EQ(read_file(arguments), fixed + "--filename=" + home + "/\n");

  start_on_photos();
  perform(act::open);
  ASSERT_TRUE(frames_until([&] { return !app().folder_dialog.has_value(); }));
  EXPECT_EQ(read_file(arguments), fixed + "--filename=" + *app().folder + "/\n");
}

TEST_F(Actions, TwoRequestsShowOneDialogAndTheWindowKeepsDrawing) {
  // The picker counts its starts and answers once the test lets it.
  const std::string count = programs / "starts";
  const std::string release = programs / "release";
  fake_program(programs, "zenity",
               "echo started >> '" + count + "'\nwhile [ ! -e '" + release + "' ]; do /bin/sleep 0.01; done\nexit 1");
  ScopedPath path(programs.path() + "/bin");
  start(std::nullopt);
  frame();

  perform(act::open);
  ASSERT_TRUE(eventually([&] { return fs::exists(count); }));
  for (int index = 0; index < 10; ++index) {
    perform(act::open);
    app().open_folder_dialog(context());
    frame();
  }
  EXPECT_TRUE(app().folder_dialog.has_value());
  // Without a window (or before the picker shows one) there is nothing to bring forward.
  ASSERT_TRUE(app().flash.has_value());
  EXPECT_EQ(app().flash->text, "The folder picker is already open");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(read_file(count), "started\n");

  std::ofstream(release) << "go";
  ASSERT_TRUE(frames_until([&] { return !app().folder_dialog.has_value(); }));
  // Idle again: a new request shows a new dialog.
  app().open_folder_dialog(context());
  ASSERT_TRUE(frames_until([&] { return !app().folder_dialog.has_value(); }));
  EXPECT_EQ(read_file(count), "started\nstarted\n");
}

}  // namespace
