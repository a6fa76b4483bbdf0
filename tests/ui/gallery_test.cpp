// The gallery frame under the windowless host with a real photo library.
#include "tests/ui/app_fixture.h"

#include <spng.h>

#include <algorithm>

#include "platform/files.h"
#include "ui/gallery.h"

namespace app_test {
namespace {

using engine::EngineSnapshot;

// Photo 7 gets the file "/p/7.jpg", which lies in the default folder of snapshot_of, so paths and
// ids can be matched by eye.
catalog::Photo photo(std::uint64_t id) { return catalog::Photo{std::nullopt, {"/p/" + std::to_string(id) + ".jpg"}, id, 1.5f}; }

// The ids are given in the engine's order, oldest first; take_snapshot reverses them when
// newest_first is set.
EngineSnapshot snapshot_of(std::vector<std::uint64_t> ids, bool final_times = true,
                           std::optional<std::string> folder = "/p") {
  EngineSnapshot snapshot;
  for (std::uint64_t id : ids) {
    snapshot.photos.push_back(photo(id));
    // The turn is derived from the id, 1 for photo 1 and 0 for photo 4, so a list whose turns went
    // out of step with its photos shows up. Both lists must have the same length.
    snapshot.quarter_turns.push_back(static_cast<std::uint8_t>(id % 4));
  }
  snapshot.folder = std::move(folder);
  snapshot.capture_times_final = final_times;
  return snapshot;
}

class GalleryFrame : public AppFixture {
 protected:
  // Applies the snapshot directly, with no engine and no frame between, so a test can look at the
  // app's state right after the call.
  void take(EngineSnapshot snapshot) { gallery::take_snapshot(app, std::move(snapshot), harness.context()); }
};

TEST_F(GalleryFrame, TwoSnapshotsInOneFrameAreBothTakenInOrder) {
  TempFolder photos;
  make_photos(photos, 3);
  app.open_folder(photos.path());
  // The opening's snapshot and the capture-time snapshot both wait for the first frame: the
  // library's answers are held back until both are in, however slowly they come.
  auto [held, held_events] = quillmar::make_unbounded_channel<EngineSnapshot>();
  // The loop's value is the flag expected next: the provisional answer has to come first and the
  // one with final capture times second.
  for (const bool final_times : {false, true}) {
    auto answer = app.events.receive_until(std::chrono::steady_clock::now() + 30s);
    ASSERT_TRUE(answer) << "no answer with final capture times " << final_times;
    ASSERT_EQ(answer.message->capture_times_final, final_times);
    // try_send yields something that tests true only when it failed, hence the negated check.
    ASSERT_FALSE(held.try_send(std::move(*answer.message)));
  }
  // For one frame the app reads from the held channel, where both snapshots are already queued.
  // The second swap gives it back the library's own channel; without it later answers would go
  // unread.
  std::swap(app.events, held_events);
  harness.frame();
  std::swap(app.events, held_events);
  EXPECT_TRUE(app.folder);
  EXPECT_TRUE(app.capture_times_final) << "the second snapshot's flag wins";
  EXPECT_FALSE(app.command_in_flight);
  EXPECT_FALSE(app.command_sent_at);
  EXPECT_EQ(app.photos.size(), 3u);
  EXPECT_EQ(app.layout.tiles.size(), 3u) << "the grid laid out the second list";
}

TEST_F(GalleryFrame, TheSelectionFollowsThePhotoIdOrFallsToTheNext) {
  take(snapshot_of({1, 2, 3, 4}));
  // Index 1 is photo 2 in this list.
  app.current_index = 1;
  take(snapshot_of({9, 1, 2, 3, 4}));
  EXPECT_EQ(app.current_index, 2u) << "photo 2 moved one place down";
  take(snapshot_of({9, 1, 3, 4}));
  EXPECT_EQ(app.current_index, 2u) << "photo 2 is gone: the index now shows photo 3";
  // Index 3 is photo 4, the last of four. The next list has three photos, so the index must drop
  // to 2 to stay in range.
  app.current_index = 3;
  take(snapshot_of({9, 1, 3}));
  EXPECT_EQ(app.current_index, 2u) << "the last photo went: the new last one";
}

// A decision on several photos goes on from the photo after the last one its answer says it
// moved, whatever index that photo lands at; one that moved nothing keeps the selection by id, also
// when its listing again dropped a photo gone from the folder. A decision on one photo, and any
// snapshot that answers no decision, keep the selection by id as ever.
TEST_F(GalleryFrame, ADecisionOnSeveralPhotosSelectsThePhotoAfterTheLastOneItMoved) {
  struct Case {
    // The label for the trace; the fields after it describe the answer and the photo that must be
    // selected once it is taken.
    const char* what;
    bool newest_first;
    std::optional<engine::DecisionOutcome> decided;  // the answer's
    std::optional<std::string> notice;
    // Also given oldest first for the newest-first cases; taking the snapshot turns it round.
    std::vector<std::uint64_t> answer;  // engine order
    std::uint64_t selected;
  };
  using Ids = std::vector<std::uint64_t>;
  using Outcome = engine::DecisionOutcome;
  // The list that each case starts from, long enough to have photos on both sides of the selected
  // one.
  const Ids ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const auto gone = [](const char* name) {
    return std::string(name) + " has left the folder since it was listed; it is listed again: decide again";
  };
  // An Outcome holds how many photos were decided on and the ids that really moved. With 1 to 5
  // moved the selection goes to 6, or to 7 if 6 has vanished too; with only 1 to 3 moved it goes
  // to 4. In the newest-first case 10 to 6 moved, so 5 follows, now at index 0. A count of 1 takes
  // the ordinary path: photo 5 is gone and index 4 shows photo 6.
  const Case cases[] = {
      {"photos 1 to 5 rejected", false, Outcome{5, {1, 2, 3, 4, 5}}, {}, {6, 7, 8, 9, 10}, 6},
      {"photo 6 went too", false, Outcome{5, {1, 2, 3, 4, 5}}, {}, {7, 8, 9, 10}, 7},
      {"the step stopped at photo 4", false, Outcome{5, {1, 2, 3}}, "Could not move", {4, 5, 6, 7, 8, 9, 10}, 4},
      {"nothing moved", false, Outcome{5, {}}, "Could not move", ten, 5},
      {"refused: photo 3 left the folder", false, Outcome{5, {}}, gone("3.jpg"), {1, 2, 4, 5, 6, 7, 8, 9, 10}, 5},
      {"refused newest first: photo 8 left", true, Outcome{5, {}}, gone("8.jpg"), {1, 2, 3, 4, 5, 6, 7, 9, 10}, 6},
      {"a snapshot before the answer, copies 1 and 2 gone", false, std::nullopt, {}, {3, 4, 5, 6, 7, 8, 9, 10}, 5},
      {"nothing after the last", false, Outcome{5, {6, 7, 8, 9, 10}}, {}, {1, 2, 3, 4, 5}, 5},
      {"newest first", true, Outcome{5, {10, 9, 8, 7, 6}}, {}, {1, 2, 3, 4, 5}, 5},
      {"one photo", false, Outcome{1, {5}}, {}, {1, 2, 3, 4, 6, 7, 8, 9, 10}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Has to be set before the snapshot is taken, since that is when the list is put in order.
    app.settings.newest_first = c.newest_first;
    take(snapshot_of(ten));
    app.current_index = 4;  // photo 5, or photo 6 newest first
    EngineSnapshot answer = snapshot_of(c.answer);
    answer.notice = c.notice;
    answer.decided = c.decided;
    take(std::move(answer));
    // Compares by id and not by index, because the same photo sits at different places before and
    // after the answer.
    EXPECT_EQ(ids_of(app)[app.current_index], c.selected);
  }
}

// The undo's answer names what it brought back; a photo that appeared meanwhile, first in the
// new order, is not taken for it, and no other snapshot moves the selection so.
TEST_F(GalleryFrame, AnUndoSelectsTheFirstPhotoItsAnswerNamesInTheListsOrder) {
  for (const bool newest_first : {false, true}) {
    SCOPED_TRACE(newest_first ? "newest first" : "oldest first");
    app.settings.newest_first = newest_first;
    take(snapshot_of({1, 3, 4}));
    // Photo 3 is the middle one of three, so index 1 means the same photo in both orders.
    app.current_index = 1;
    take(snapshot_of({9, 1, 3, 4}));
    EXPECT_EQ(ids_of(app)[app.current_index], 3u) << "a newcomer alone: photo 3 is followed";
    // Cleared so that the check after the undo sees a request made by the undo's snapshot and by
    // nothing earlier.
    app.scroll_to_current = false;
    EngineSnapshot undone = snapshot_of({7, 9, 1, 2, 3, 4, 5});  // 7 came with the undo's listing
    // Oldest first the list reads 7, 9, 1, 2, 3, 4, 5 and photo 2 is the first one named; newest
    // first it reads 5, 4, 3, 2, 1, 9, 7 and photo 5 is. The order of the ids in restored does not
    // decide.
    undone.restored = {2, 5};
    take(std::move(undone));
    EXPECT_EQ(ids_of(app)[app.current_index], newest_first ? 5u : 2u);
    EXPECT_TRUE(app.scroll_to_current) << "the grid shows it";
    // This snapshot names nothing as restored, so the ordinary rule is back and the newcomer 8
    // changes nothing.
    take(snapshot_of({8, 7, 9, 1, 2, 3, 4, 5}));
    EXPECT_EQ(ids_of(app)[app.current_index], newest_first ? 5u : 2u) << "then it is followed by id";
  }
}

// A new order or photos gone before the selected one move it to another index: the grid is told
// to bring it into view. Staying at its index, or on the first photo of a fresh folder, is not;
// nor is a move of a photo whose tile the user had scrolled out of view.
TEST_F(GalleryFrame, ASnapshotThatMovesTheSelectedPhotoAsksTheGridToShowIt) {
  take(snapshot_of({1, 2, 3, 4}));
  app.current_index = 1;
  // Set by hand, because no frame runs in this test to find out whether the tile is in view.
  app.current_tile_shown = true;
  take(snapshot_of({1, 2, 3, 4, 5}));
  EXPECT_FALSE(app.reveal_current) << "same place";
  // Index 1 stays 1 although the photo there changes from 2 to 3; what counts for the reveal is
  // whether the index moves.
  take(snapshot_of({1, 3, 4, 5}));
  EXPECT_FALSE(app.reveal_current) << "photo 2 sorted away: photo 3 takes its place";
  // Photo 3 goes from index 1 to index 2, which is a move, and its tile counts as shown, so the
  // reveal is asked for.
  take(snapshot_of({5, 4, 3, 1}));
  EXPECT_EQ(app.current_index, 2u);
  EXPECT_TRUE(app.reveal_current) << "the capture-time order moved photo 3";
  // Cleared by hand, so that the next check shows what its own snapshot does.
  app.reveal_current = false;

  app.current_tile_shown = false;
  // The photo moves again, from index 2 back to 1; the difference from the step before is just
  // that its tile was not shown.
  take(snapshot_of({1, 3, 4, 5}));
  EXPECT_EQ(app.current_index, 1u) << "photo 3 is followed";
  EXPECT_FALSE(app.reveal_current) << "its tile was out of view: the view is the user's";
  app.current_tile_shown = true;

  app.current_index = 0;
  app.selection_on_first = true;
  take(snapshot_of({1, 3, 4, 5}));
  EXPECT_EQ(app.current_index, 0u);
  EXPECT_FALSE(app.reveal_current) << "a fresh folder stays on its first photo";
}

TEST_F(GalleryFrame, NewestFirstReversesPhotosAndTurnsAndKeepsTheSelection) {
  app.settings.newest_first = true;
  take(snapshot_of({1, 2, 3}));
  EXPECT_EQ(ids_of(app), (std::vector<std::uint64_t>{3, 2, 1}));
  // The turns equal the ids here (1, 2, 3), so this fails if the photos are reversed without their
  // turns.
  EXPECT_EQ(app.rotations, (std::vector<std::uint8_t>{3, 2, 1}));
  app.current_index = 0;  // photo 3
  // Photo 0 is the oldest and lands at the end of the reversed list, which leaves photo 3 at index
  // 0.
  take(snapshot_of({0, 1, 2, 3}));
  EXPECT_EQ(ids_of(app), (std::vector<std::uint64_t>{3, 2, 1, 0}));
  EXPECT_EQ(app.current_index, 0u);
}

TEST_F(GalleryFrame, AnEmptyListClosesTheViewerAndLeavesFullScreenEveryTime) {
  take(snapshot_of({1, 2}));
  app.viewer_open = true;
  app.current_index = 1;
  // In the second round the list is already empty and the viewer already closed; the command to
  // leave full screen must go out all the same.
  for (int round = 0; round < 2; ++round) {
    // Asks for full screen first, so that an "off" as the last command can only come after it,
    // from the empty snapshot.
    harness.context().send_viewport_command(toolkit::Fullscreen{true});
    take(snapshot_of({}));
    EXPECT_FALSE(app.viewer_open);
    EXPECT_EQ(app.current_index, 0u);
    // The frame passes the commands gathered so far on to the host, where they can be read.
    harness.frame();
    const auto& commands = harness.host().commands();
    ASSERT_FALSE(commands.empty());
    ASSERT_TRUE(std::holds_alternative<toolkit::Fullscreen>(commands.back()));
    EXPECT_FALSE(std::get<toolkit::Fullscreen>(commands.back()).on);
  }
}

TEST_F(GalleryFrame, ANoticeReplacesTheStatusTextAndEachSnapshotTheLastFolder) {
  app.status_text = "The folder picker failed";
  EngineSnapshot with_notice = snapshot_of({1});
  with_notice.notice = "Photo is unavailable";
  take(std::move(with_notice));
  EXPECT_EQ(app.status_text, "Photo is unavailable");
  EXPECT_EQ(app.settings.last_folder, "/p");
  // A snapshot without a folder is not treated as "no news": it empties the remembered folder, so
  // nothing is left to reopen.
  take(snapshot_of({}, true, std::nullopt));
  EXPECT_FALSE(app.settings.last_folder) << "a snapshot without a folder clears it";
}

// The exact-copy check answers after the command's own snapshot, with no notice of its own.
TEST_F(GalleryFrame, AFailureStaysUntilDismissedOrReplaced) {
  take(snapshot_of({1, 2}));
  EngineSnapshot failed = snapshot_of({2});
  failed.notice = "Could not move /p/2.jpg: File name too long (os error 36)";
  failed.checking_copies = true;
  take(std::move(failed));
  // This snapshot carries no notice; a missing notice must leave the text alone, or the failure
  // would vanish as soon as the copy check answered.
  take(snapshot_of({2}));
  EXPECT_EQ(app.status_text, "Could not move /p/2.jpg: File name too long (os error 36)");
  harness.frame();
  EXPECT_TRUE(app.status_text) << "drawn, and still there";
}

TEST_F(GalleryFrame, TheResumePointIsTakenOnceByTheFirstFinalSnapshotOfTheSameFolder) {
  // Folder, photo, index in the list, and how far down the tile the top of the view lay: here half
  // way.
  const settings::Resume resume{"/p", "/p/2.jpg", 1, 0.5f};
  app.settings.resume = resume;
  struct Step {
    bool final_times;
    std::optional<std::string> folder;
    bool taken;
  };
  // After an opening (capture_times_final false, folder none).
  app.capture_times_final = false;
  // The point is taken when the capture times change from provisional to final while the folder
  // stays the same. The first step leaves the flag false, the second turns it true and takes the
  // point, and the third finds it true already.
  const Step steps[] = {
      {false, "/p", false},  // provisional: not yet
      {true, "/p", true},    // final, same folder as before
      {true, "/p", false},   // further final snapshots leave it alone
  };
  for (const Step& step : steps) {
    // Emptied before each step, so that a point taken in an earlier step is not counted again.
    app.pending_resume.reset();
    take(snapshot_of({1, 2}, step.final_times, step.folder));
    EXPECT_EQ(app.pending_resume.has_value(), step.taken);
  }
  // A final snapshot reporting another folder than the one before never takes it.
  app.capture_times_final = false;
  app.pending_resume.reset();
  // The app's folder is still "/p" from the steps above, so "/q" is a change of folder, even
  // though the times turn final.
  take(snapshot_of({1, 2}, true, "/q"));
  EXPECT_FALSE(app.pending_resume);
  // Both folders absent count as the same.
  app.folder.reset();
  app.capture_times_final = false;
  take(snapshot_of({}, true, std::nullopt));
  // The resume point is handed over as it was saved although it names "/p": this step compares the
  // app's folder with the snapshot's, and both are absent.
  EXPECT_EQ(app.pending_resume, resume);
}

TEST(WindowGeometry, RecordRules) {
  const toolkit::Rect outer{ImVec2(100.0f, 50.0f), ImVec2(1100.0f, 850.0f)};
  const toolkit::Rect inner{ImVec2(104.0f, 80.0f), ImVec2(1096.0f, 846.0f)};
  const settings::Window earlier{{1.0f, 2.0f}, {900.0f, 600.0f}, false};
  struct Case {
    const char* name;
    toolkit::ViewportInfo viewport;
    std::optional<settings::Window> before;
    std::optional<settings::Window> after;
  };
  // The position is the outer corner times the scale of 1.5: (100, 50) becomes (150, 75). The size
  // is that of the inner rectangle without scaling: 1096 - 104 = 992 by 846 - 80 = 766.
  const settings::Window normal{{150.0f, 75.0f}, {992.0f, 766.0f}, false};
  // A maximized window keeps the earlier position and size and changes the flag alone, so that the
  // normal size is still known later.
  settings::Window maximized_earlier = earlier;
  maximized_earlier.maximized = true;
  // The three flags of a viewport stand for minimized, maximized and full screen, in that order.
  // Unknown flags count as off, so the last case is recorded like a normal window; a missing inner
  // rectangle leaves the record untouched.
  const Case cases[] = {
      {"normal", {inner, outer, false, false, false, 1.5f}, earlier, normal},
      {"maximized: the flag only", {inner, outer, false, true, false, 1.5f}, earlier, maximized_earlier},
      {"maximized without a record", {inner, outer, false, true, false, 1.5f}, std::nullopt, std::nullopt},
      {"minimized", {inner, outer, true, false, false, 1.5f}, earlier, earlier},
      {"full screen", {inner, outer, false, false, true, 1.5f}, earlier, earlier},
      {"no rectangles", {std::nullopt, outer, false, false, false, 1.5f}, earlier, earlier},
      {"flags unknown", {inner, outer, std::nullopt, std::nullopt, std::nullopt, 1.5f}, std::nullopt, normal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Settings record;
    record.window = c.before;
    gallery::record_window_geometry(record, c.viewport, 1.5f);
    EXPECT_EQ(record.window, c.after);
  }
}

TEST_F(GalleryFrame, TheGeometryIsRecordedOnlyOutsideTheViewerAndTheTestModes) {
  // First shows that an ordinary frame does record, without which the empty results below would
  // prove nothing.
  harness.frame();
  ASSERT_TRUE(app.settings.window);
  EXPECT_EQ(app.settings.window->size[0], 1240.0f);
  // Emptied so that a record made by one of the following frames would be noticed.
  app.settings.window.reset();
  app.viewer_open = true;
  harness.frame();
  EXPECT_FALSE(app.settings.window);
  app.viewer_open = false;
  start_self_test(app, data.path());
  harness.frame();
  EXPECT_FALSE(app.settings.window);
  // Ended before the benchmark is set up, so that the last frame is held back by the benchmark and
  // not by the self-test.
  app.self_test.reset();
  // A run that has just begun, with a probe directory of its own for whatever it writes.
  app.benchmark.emplace();
  app.benchmark->probe_dir = data.path();
  app.benchmark->started = app.benchmark->last_frame = std::chrono::steady_clock::now();
  harness.frame();
  EXPECT_FALSE(app.settings.window);
}

// The defaults give a fresh press without modifiers; a release passes pressed as false, an
// auto-repeat passes both flags as true.
toolkit::Event key(toolkit::Key k, bool pressed = true, bool repeat = false, toolkit::Modifiers modifiers = {}) {
  return toolkit::KeyEvent{k, std::nullopt, pressed, repeat, modifiers};
}

toolkit::ScriptedFrame with_events(std::vector<toolkit::Event> events) {
  toolkit::ScriptedFrame frame;
  frame.events = std::move(events);
  return frame;
}

toolkit::ScriptedFrame with_drops(std::vector<std::filesystem::path> dropped) {
  toolkit::ScriptedFrame frame;
  frame.dropped_files = std::move(dropped);
  return frame;
}

TEST_F(GalleryFrame, OneKeyActionPerFrameAndAutoRepeatsIgnored) {
  take(snapshot_of({1, 2, 3, 4, 5}));
  using toolkit::Key;
  // Press, repeat and release in one frame move the selection once, from 0 to 1.
  harness.frame(with_events({key(Key::right), key(Key::right, true, true), key(Key::right, false)}));
  EXPECT_EQ(app.current_index, 1u);
  harness.frame(with_events({key(Key::right, true, true)}));
  EXPECT_EQ(app.current_index, 1u) << "a repeat alone does nothing";
  harness.frame(with_events({key(Key::right), key(Key::right)}));
  EXPECT_EQ(app.current_index, 2u) << "two presses of one key: one action";
  // Key a has no action, so left is the first that counts: it moves from 2 to 1, and the right
  // press after it is dropped.
  harness.frame(with_events({key(Key::a), key(Key::left), key(Key::right)}));
  EXPECT_EQ(app.current_index, 1u) << "only the first mapped key runs";
  app.command_in_flight = true;
  harness.frame(with_events({key(Key::right)}));
  app.command_in_flight = false;
  // A frame without events after the busy mark is gone: a press that had been queued would run now
  // and move the index to 2.
  harness.frame();
  EXPECT_EQ(app.current_index, 1u) << "not dispatched while busy, and not remembered";
  app.editor_open = true;
  harness.frame(with_events({key(Key::right)}));
  EXPECT_EQ(app.current_index, 1u);
}

TEST_F(GalleryFrame, TheShortcutsPressesDoNotReachLaterWidgets) {
  take(snapshot_of({1, 2}));
  std::size_t seen = 0;
  harness.frame(with_events({key(toolkit::Key::right), key(toolkit::Key::right, false)}));
  // Looks at the input after the frame has run, which is what a widget drawn later would have
  // found. A press still listed here could act a second time.
  for (const auto& event : harness.context().input().events) {
    // Releases are not counted, so one that stays in the list does not fail the test.
    if (const auto* k = std::get_if<toolkit::KeyEvent>(&event); k && k->pressed) ++seen;
  }
  EXPECT_EQ(seen, 0u);
}

TEST_F(GalleryFrame, ADroppedFolderOpensAndADroppedFileIsIgnored) {
  TempFolder photos;
  make_photos(photos, 2);
  const std::string file = photos / "photo0.jpg";
  // The folder comes second, so this also shows that the drop is not searched for the first usable
  // item.
  harness.frame(with_drops({file, photos.path()}));
  EXPECT_FALSE(app.command_in_flight) << "only the first item counts, and it is a file";
  // The link lies in the data folder, outside the photos, so the path that was dropped and the
  // path that is opened differ.
  const std::string link = data / "link";
  std::filesystem::create_directory_symlink(photos.path(), link);
  app.editor_open = true;
  harness.frame(with_drops({link}));
  EXPECT_FALSE(app.command_in_flight) << "not while the shortcut editor is open";
  app.editor_open = false;
  harness.frame(with_drops({link}));
  EXPECT_TRUE(app.command_in_flight);
  ASSERT_TRUE(harness.frames_until([&] { return app.folder.has_value(); }));
  // The app reports the resolved folder and not the link, which lets the same folder be recognised
  // however it was reached.
  EXPECT_EQ(*app.folder, *platform::canonical_path(photos.path()));
}

// A 4 x 4 PNG that the loaders decode.
void write_png(const std::string& path) {
  // Returns nothing because the fatal ASSERT macros need a void function. A failed one leaves this
  // helper but not the calling test.
  spng_ctx* encoder = spng_ctx_new(SPNG_CTX_ENCODER);
  // The encoder collects the file in a buffer of its own, which spng_get_png_buffer hands out
  // below.
  spng_set_option(encoder, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header{};
  header.width = 4;
  header.height = 4;
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(encoder, &header);
  // 4 by 4 pixels with four bytes each, 64 in all; the size must match the header's width, height,
  // depth and colour type.
  std::vector<std::uint8_t> pixels(4 * 4 * 4, 200);
  // SPNG_FMT_PNG says that the pixels are already in the header's format, and the finalize flag
  // writes the closing chunk, without which the file would be incomplete.
  ASSERT_EQ(spng_encode_image(encoder, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  std::size_t size = 0;
  int error = 0;
  void* bytes = spng_get_png_buffer(encoder, &size, &error);
  ASSERT_EQ(error, 0);
  ASSERT_TRUE(platform::write_whole_file(path, std::span(static_cast<const std::byte*>(bytes), size)));
  // The buffer from spng_get_png_buffer belongs to the caller; freeing the context does not
  // release it, so it is freed here, after the write.
  std::free(bytes);
  spng_ctx_free(encoder);
}

TEST_F(GalleryFrame, TheExactCopyCheckStartsOncePerOpeningAfterTheFirstUpload) {
  TempFolder photos;
  // A real picture is needed: the check waits for an upload, and a file that cannot be decoded
  // never gets that far.
  write_png(photos / "a.png");
  app.open_folder(photos.path());
  ASSERT_TRUE(harness.frames_until([&] { return app.folder && !app.command_in_flight; }));
  // Several frames after the opening is done, to show that neither time nor an idle app starts the
  // check.
  for (int i = 0; i < 5; ++i) harness.frame();
  EXPECT_FALSE(app.copy_check_requested) << "nothing uploaded yet";
  const std::string picture = app.photos.at(0).files.at(0);
  // Nothing draws tiles yet: ask before every frame, so the frame's withdrawal lets one through.
  const auto upload = [&] {
    return harness.frames_until([&] {
      (void)app.textures->request(picture, textures::thumbnail_size, textures::priority_visible);
      // Leaves the loaders some time between frames; otherwise the frames would mostly repeat the
      // request while the picture is still being decoded.
      std::this_thread::sleep_for(5ms);
      return app.textures->loaded_count() != 0;
    });
  };
  ASSERT_TRUE(upload());
  harness.frame();
  EXPECT_TRUE(app.copy_check_requested);
  EXPECT_FALSE(app.command_in_flight) << "the check does not set the busy mark";
  app.open_folder(photos.path());
  // Opening clears the mark at once, before the library has answered, so the new opening gets a
  // check of its own.
  EXPECT_FALSE(app.copy_check_requested);
  ASSERT_TRUE(harness.frames_until([&] { return !app.command_in_flight; }));
  ASSERT_TRUE(upload());
  harness.frame();
  EXPECT_TRUE(app.copy_check_requested) << "sent again after the reopening";
}

TEST_F(GalleryFrame, TextureWorkTheFrameDidNotWantIsWithdrawn) {
  TempFolder photos;
  make_photos(photos, 1);
  app.open_folder(photos.path());
  ASSERT_TRUE(harness.frames_until([&] { return app.folder && !app.command_in_flight; }));
  const std::string picture = app.photos.at(0).files.at(0);
  // A size that the grid's tile does not ask for.
  (void)app.textures->request(picture, 3200, textures::priority_prefetch);
  // Confirms that the request really is under way, so that its absence after the frame means it
  // was withdrawn.
  EXPECT_TRUE(app.textures->is_in_flight(picture, 3200));
  harness.frame();
  EXPECT_FALSE(app.textures->is_in_flight(picture, 3200));
  EXPECT_FALSE(app.textures->is_wanted(picture, 3200));
}

}  // namespace
}  // namespace app_test

namespace app_test {
namespace {

toolkit::Event ctrl_wheel(float lines, toolkit::WheelUnit unit = toolkit::WheelUnit::line, bool ctrl = true) {
  toolkit::Modifiers modifiers;
  // Set on the event itself, so a test can send a plain wheel step by passing false.
  modifiers.ctrl = ctrl;
  return toolkit::MouseWheel{unit, ImVec2(0.0f, lines), toolkit::WheelPhase::move, modifiers};
}

class CtrlWheel : public AppFixture {
 protected:
  // These tests call the hook without drawing a frame, so the grid's rectangle, left, top, right
  // and bottom, is set by hand. The points used below are meant relative to it.
  void SetUp() override { app.grid_rect = {100.0f, 100.0f, 500.0f, 400.0f}; }
  // The hook on one frame's events; returns what is left of them.
  std::vector<toolkit::Event> hook(std::vector<toolkit::Event> events) {
    toolkit::RawInput input;
    input.events = std::move(events);
    // The hook edits the input in place: events it takes are removed and events it injects are
    // added, so the returned list shows both.
    app.raw_input_hook(harness.context(), input);
    return input.events;
  }
};

TEST_F(CtrlWheel, ResizesThumbnailsOverTheGridAndTakesTheEvent) {
  struct Case {
    float start;
    float lines;
    toolkit::WheelUnit unit;
    float expected;
  };
  // The steps multiply: one line turns 190 into 205.8, a factor of about 1.083, two lines apply it
  // twice for 223.0, and one line down divides by it for 175.4. Ten points do far less than a
  // line, and a page as much as five lines. Results are held between 100 and 2400, so 2300 by
  // three lines ends at 2400.
  const Case cases[] = {
      {190.0f, 1.0f, toolkit::WheelUnit::line, 205.8f},  {190.0f, -1.0f, toolkit::WheelUnit::line, 175.4f},
      {190.0f, 2.0f, toolkit::WheelUnit::line, 223.0f},  {190.0f, 10.0f, toolkit::WheelUnit::point, 193.8f},
      {190.0f, 1.0f, toolkit::WheelUnit::page, 283.4f},  {2400.0f, 1.0f, toolkit::WheelUnit::line, 2400.0f},
      {100.0f, -1.0f, toolkit::WheelUnit::line, 100.0f}, {2300.0f, 3.0f, toolkit::WheelUnit::line, 2400.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " by " << c.lines);
    app.settings.thumbnail_size = c.start;
    // The move comes before the wheel step in the same list and puts the pointer inside the grid's
    // rectangle.
    const auto left = hook({toolkit::PointerMoved{ImVec2(300.0f, 200.0f)}, ctrl_wheel(c.lines, c.unit)});
    EXPECT_NEAR(app.settings.thumbnail_size, c.expected, 0.05f);
    ASSERT_EQ(left.size(), 1u) << "the wheel event is removed, also at the clamps";
    EXPECT_TRUE(std::holds_alternative<toolkit::PointerMoved>(left[0]));
  }
}

TEST_F(CtrlWheel, ThePointerOfTheFrameDecidesAndEdgesCountAsInside) {
  // The real pointer (none yet in the windowless host) is outside; an earlier move decides.
  EXPECT_EQ(hook({ctrl_wheel(1.0f)}).size(), 1u);
  // 190 is the size a fresh app starts with, and the step outside the grid left it alone.
  EXPECT_EQ(app.settings.thumbnail_size, 190.0f);
  // Two opposite corners and one mixed one: both the lower and the upper bounds belong to the
  // grid.
  for (ImVec2 edge : {ImVec2(100.0f, 100.0f), ImVec2(500.0f, 400.0f), ImVec2(100.0f, 400.0f)}) {
    app.settings.thumbnail_size = 190.0f;
    EXPECT_EQ(hook({toolkit::PointerMoved{edge}, ctrl_wheel(1.0f)}).size(), 1u);
    EXPECT_GT(app.settings.thumbnail_size, 190.0f);
  }
  app.settings.thumbnail_size = 190.0f;
  // The pointer leaves after its move and before the wheel step, so the events are followed in
  // their order and the earlier position no longer counts. Nothing is taken: three in, three left.
  EXPECT_EQ(hook({toolkit::PointerMoved{ImVec2(300.0f, 200.0f)}, toolkit::PointerGone{}, ctrl_wheel(1.0f)}).size(), 3u);
  // A tenth of a point beyond the right edge at 500 is already outside.
  EXPECT_EQ(hook({toolkit::PointerMoved{ImVec2(500.1f, 200.0f)}, ctrl_wheel(1.0f)}).size(), 2u);
  EXPECT_EQ(hook({toolkit::PointerMoved{ImVec2(300.0f, 200.0f)}, ctrl_wheel(1.0f, toolkit::WheelUnit::line, false)}).size(),
            2u)
      << "without Ctrl the wheel scrolls";
  // One check for the three calls above: none of them may have changed the size.
  EXPECT_EQ(app.settings.thumbnail_size, 190.0f);
  // Two steps in one frame apply one after the other.
  EXPECT_EQ(hook({toolkit::PointerMoved{ImVec2(300.0f, 200.0f)}, ctrl_wheel(1.0f), ctrl_wheel(1.0f)}).size(), 1u);
  // 190 becomes 205.8 and that becomes 223.0; computing both steps from the starting size would
  // give 205.8.
  EXPECT_NEAR(app.settings.thumbnail_size, 223.0f, 0.05f);
}

TEST_F(CtrlWheel, LeftToTheToolkitWhileTheViewerOrTheEditorIsOpen) {
  // Each flag is set for its own round and cleared at the end of it, so each one is shown to be
  // enough by itself.
  for (bool* flag : {&app.viewer_open, &app.editor_open}) {
    *flag = true;
    // Both events come back: the wheel step stays in the list for the toolkit.
    EXPECT_EQ(hook({toolkit::PointerMoved{ImVec2(300.0f, 200.0f)}, ctrl_wheel(1.0f)}).size(), 2u);
    EXPECT_EQ(app.settings.thumbnail_size, 190.0f);
    *flag = false;
  }
}

TEST_F(CtrlWheel, WithoutASelfTestTheHookAddsNothing) {
  EXPECT_TRUE(hook({}).empty());
  app.self_test.emplace();
  // A point inside the grid's rectangle; the hook turns it into input events of its own, so the
  // list passed in can be empty.
  app.self_test->wheel_target = ImVec2(300.0f, 200.0f);
  const auto left = hook({});
  // The same result as two lines from 190 in the table of sizes.
  EXPECT_NEAR(app.settings.thumbnail_size, 223.0f, 0.05f) << "the injected step changes the size";
  // The target is used up by the call, so the next frame does not repeat the step.
  EXPECT_FALSE(app.self_test->wheel_target);
  ASSERT_EQ(left.size(), 2u);  // the move and the modifiers reset
}

}  // namespace
}  // namespace app_test
