// The engine loop driven cycle by cycle on the test thread, with the far ends of
// its six channels in the test's hands.
#include "app/engine_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include "platform/fault.h"
#include "tests/app/engine_fixture.h"

namespace engine_test {
namespace {

using duplicates::ExactCopyAnswer;
using duplicates::ExactCopyRequest;
using engine::EngineCommand;
using engine::EngineSnapshot;
using Names = std::vector<std::vector<std::string>>;

// Holds both sides on one thread: the loop moves only when a test calls cycle() or command(), so
// whatever a test queues or changes on disk beforehand is in place when the cycle runs. Each far
// end sits in an optional so that a test can close it with reset().
struct LoopRig {
  LoopRig() {
    auto [command_sender, command_receiver] = quillmar::make_bounded_channel<EngineCommand>(32);
    auto [snapshot_sender, snapshot_receiver] = quillmar::make_unbounded_channel<EngineSnapshot>();
    auto [request_sender, request_receiver] = quillmar::make_unbounded_channel<engine::CaptureTimeRequest>();
    // Room for a single answer, as in the copy channels below, so a test runs a cycle between two
    // answers to let the loop take the first.
    auto [answer_sender, answer_receiver] = quillmar::make_bounded_channel<engine::CaptureTimeAnswer>(1);
    auto [copy_request_sender, copy_request_receiver] = quillmar::make_bounded_channel<ExactCopyRequest>(1);
    auto [copy_answer_sender, copy_answer_receiver] = quillmar::make_bounded_channel<ExactCopyAnswer>(1);
    commands.emplace(std::move(command_sender));
    snapshots.emplace(std::move(snapshot_receiver));
    capture_requests.emplace(std::move(request_receiver));
    capture_answers.emplace(std::move(answer_sender));
    copy_requests.emplace(std::move(copy_request_receiver));
    copy_answers.emplace(std::move(copy_answer_sender));
    // The callback captures this copy of the pointer and not the rig, so the count lives as long
    // as either of them holds it.
    auto counter = redraws;
    // Comes last, as the loop takes the near ends by move.
    loop.emplace(engine::EngineChannels{std::move(command_receiver), std::move(snapshot_sender),
                                        std::move(request_sender), std::move(answer_receiver),
                                        std::move(copy_request_sender), std::move(copy_answer_receiver)},
                 std::make_shared<const std::function<void()>>([counter] { ++*counter; }), engine::collect_capture_records);
  }

  // Sends the command, runs one cycle and returns every snapshot it published.
  std::vector<EngineSnapshot> command(EngineCommand command) {
    // try_send gives back something only when the message was not taken, so EXPECT_FALSE here and
    // below asserts that it was queued.
    EXPECT_FALSE(commands->try_send(std::move(command)));
    return cycle();
  }
  std::vector<EngineSnapshot> cycle() {
    // Expects the loop to go on. A test of the loop's end has to call run_cycle() itself.
    EXPECT_TRUE(loop->run_cycle());
    std::vector<EngineSnapshot> published;
    // Empties the channel, so that a snapshot left over is not counted for the next cycle. An idle
    // cycle gives an empty vector.
    for (auto received = snapshots->try_receive(); received; received = snapshots->try_receive())
      published.push_back(std::move(*received.message));
    return published;
  }
  // The capture request of the latest opening answered from file times.
  void answer_capture_times() {
    // Takes the oldest request still waiting: after two openings without an answer, the first call
    // answers generation 1 and the second generation 2. The answer is only queued; the next cycle
    // merges it.
    auto request = capture_requests->try_receive();
    // A failed ASSERT leaves only this helper, and the calling test runs on.
    ASSERT_TRUE(request);
    // The request's generation goes back with the records, as it is what tells the loop which
    // opening they belong to.
    EXPECT_FALSE(capture_answers->try_send({engine::collect_capture_records(request.message->photos), request.message->generation}));
  }
  // Taking the request also empties its channel, so a later call finds only a request made since
  // then; nullopt means that none was.
  std::optional<ExactCopyRequest> copy_request() {
    auto request = copy_requests->try_receive();
    if (!request) return std::nullopt;
    return std::move(*request.message);
  }
  // Answers the latest copy request as the exact-copy worker does, and runs the cycle
  // that takes the answer.
  std::vector<EngineSnapshot> check_copies() {
    auto request = copy_request();
    EXPECT_TRUE(request) << "no check was asked for";
    // ASSERT cannot be used in a function that returns a value, so a missing request is reported
    // above and the empty result then fails the caller's size check.
    if (!request) return {};
    EXPECT_FALSE(copy_answers->try_send(duplicates::answer_request(*request)));
    return cycle();
  }
  std::vector<catalog::FileStamp> stamps_of(const std::vector<engine::Photo>& photos) {
    std::vector<catalog::FileStamp> stamps;
    // One stamp for each file and not for each photo, read from disk at the time of the call. A
    // file changed afterwards no longer matches its stamp; for a file that is gone, value()
    // throws.
    for (const auto& photo : photos)
      for (const auto& file : photo.files) stamps.push_back({file, catalog::file_version(file).value()});
    return stamps;
  }

  std::shared_ptr<std::atomic<int>> redraws = std::make_shared<std::atomic<int>>(0);
  std::optional<quillmar::Sender<EngineCommand>> commands;
  std::optional<quillmar::Receiver<EngineSnapshot>> snapshots;
  std::optional<quillmar::Receiver<engine::CaptureTimeRequest>> capture_requests;
  std::optional<quillmar::Sender<engine::CaptureTimeAnswer>> capture_answers;
  std::optional<quillmar::Receiver<ExactCopyRequest>> copy_requests;
  std::optional<quillmar::Sender<ExactCopyAnswer>> copy_answers;
  // Declared last and so destroyed first, while the far ends of its channels still exist.
  std::optional<engine::EngineLoop> loop;
};

TEST(EngineLoop, EveryCommandGetsOneSnapshotAndARedraw) {
  LoopRig rig;
  // An undo with no history is refused, which shows that a command that does nothing is answered
  // too.
  auto published = rig.command(engine::Undo{});
  ASSERT_EQ(published.size(), 1u);
  EXPECT_FALSE(published[0].folder);
  EXPECT_TRUE(published[0].photos.empty());
  EXPECT_TRUE(published[0].capture_times_final);
  EXPECT_EQ(published[0].notice, "Nothing to undo");
  EXPECT_EQ(*rig.redraws, 1);
  EXPECT_TRUE(rig.cycle().empty()) << "an idle cycle publishes nothing";
}

TEST(EngineLoop, OpeningShowsPathOrderThenCaptureTimeOrder) {
  TempFolder folder;
  make_files(folder, {"a.jpg", "b.jpg"});
  // The times run against the names: path order gives a, b, and time order gives b (1000) before a
  // (2000).
  set_write_time(folder / "a.jpg", 2000);
  set_write_time(folder / "b.jpg", 1000);
  LoopRig rig;
  auto opened = rig.command(engine::OpenFolder{folder.path()});
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(photo_names(opened[0].photos), (Names{{"a.jpg"}, {"b.jpg"}}));
  EXPECT_FALSE(opened[0].capture_times_final);

  // No command is sent for the second cycle; the queued answer alone makes it publish.
  rig.answer_capture_times();
  auto merged = rig.cycle();
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(photo_names(merged[0].photos), (Names{{"b.jpg"}, {"a.jpg"}}));
  EXPECT_TRUE(merged[0].capture_times_final);
  EXPECT_FALSE(merged[0].notice);
  // One redraw for the opening and one for the merge.
  EXPECT_EQ(*rig.redraws, 2);
}

// The snapshot that answers a decision on a file changed since the listing shows the folder as it
// is now, with the versions of its files, so that the grid makes their pictures anew.
TEST(EngineLoop, ADecisionOnAChangedFileIsAnsweredWithTheFolderListedAgain) {
  TempFolder folder;
  make_files(folder, {"a.jpg", "b.jpg"});
  set_write_time(folder / "b.jpg", 2000);
  LoopRig rig;
  rig.command(engine::OpenFolder{folder.path()});
  // The merge has to come first: it brings the file identities that a decision compares with the
  // disk. Without them the changed a.jpg would be kept as it is.
  rig.answer_capture_times();
  rig.cycle();
  write_file(folder / "a.jpg", "another picture");
  set_write_time(folder / "a.jpg", 1000);
  write_file(folder / "c.jpg", "c.jpg");
  set_write_time(folder / "c.jpg", 3000);

  // Ids are given in path order at the opening, so 0 is a.jpg, although the merge has since put it
  // after b.jpg.
  auto answered = rig.command(engine::Decide{{0}, false});
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0].notice, "a.jpg changed since the folder was listed; it is listed again: decide again");
  EXPECT_EQ(answered[0].undo_depth, 0u);
  // The new listing is already in time order, 1000, 2000, 3000, without another capture answer,
  // and includes c.jpg, which came after the opening.
  ASSERT_EQ(photo_names(answered[0].photos), (Names{{"a.jpg"}, {"b.jpg"}, {"c.jpg"}}));
  EXPECT_EQ(answered[0].photos[0].versions, (std::vector{catalog::file_version(folder / "a.jpg")}));
  // The refusal comes before the step makes its folder.
  EXPECT_FALSE(fs::exists(folder / "keep"));
}

// The answer to a decision tells what it moved as the step counted it: all of its photos, none
// when it was refused (though the folder's new listing dropped a photo gone from it), those before
// the photo it stopped at. Snapshots that answer no decision tell of none.
TEST(EngineLoop, TheAnswerToADecisionNamesThePhotosItMoved) {
  using Outcome = engine::DecisionOutcome;
  // The six files get the ids 0 to 5 in path order, a.jpg to f.jpg.
  TempFolder folder;
  make_files(folder, {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"});
  LoopRig rig;
  EXPECT_FALSE(rig.command(engine::OpenFolder{folder.path()})[0].decided);
  rig.answer_capture_times();
  EXPECT_FALSE(rig.cycle()[0].decided);

  auto answered = rig.command(engine::Decide{{0, 1}, true});
  ASSERT_EQ(answered.size(), 1u);
  // The first number is how many photos the command named, the list those that moved.
  EXPECT_EQ(answered[0].decided, (Outcome{2, {0, 1}}));

  fs::remove(folder / "d.jpg");
  // One missing file refuses the whole batch: c.jpg (2) and e.jpg (4) are still there but stay, so
  // 3 were named and none moved.
  answered = rig.command(engine::Decide{{2, 3, 4}, true});
  EXPECT_EQ(answered[0].notice, "d.jpg has left the folder since it was listed; it is listed again: decide again");
  EXPECT_EQ(photo_names(answered[0].photos), (Names{{"c.jpg"}, {"e.jpg"}, {"f.jpg"}}));
  EXPECT_EQ(answered[0].decided, (Outcome{3, {}}));

  {
    // Lets one rename pass and fails the next: c.jpg (2) moves, e.jpg (4) fails and f.jpg (5) is
    // not tried. The scope ends before the undo below, which renames files as well.
    platform::fault::ScopedFault fault(platform::fault::Operation::rename, 1, EIO, 1);
    answered = rig.command(engine::Decide{{2, 4, 5}, true});
  }
  EXPECT_TRUE(answered[0].notice);
  EXPECT_EQ(photo_names(answered[0].photos), (Names{{"e.jpg"}, {"f.jpg"}}));
  EXPECT_EQ(answered[0].decided, (Outcome{3, {2}})) << "it stopped at e.jpg";
  EXPECT_FALSE(rig.command(engine::Undo{})[0].decided);
}

TEST(EngineLoop, OnlyTheNewestOpeningsCaptureTimesAreMerged) {
  TempFolder first, second;
  make_files(first, {"a.jpg"});
  make_files(second, {"x.jpg"});
  LoopRig rig;
  // Neither opening is answered yet, so two requests wait, one for each folder.
  rig.command(engine::OpenFolder{first.path()});
  rig.command(engine::OpenFolder{second.path()});
  rig.answer_capture_times();  // generation 1
  EXPECT_TRUE(rig.cycle().empty()) << "a stale answer is dropped without a snapshot";
  rig.answer_capture_times();  // generation 2
  auto merged = rig.cycle();
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_TRUE(merged[0].capture_times_final);
  EXPECT_EQ(merged[0].folder, second.path());

  // A failed opening changes nothing: no request, times stay final.
  auto failed = rig.command(engine::OpenFolder{first / "missing"});
  EXPECT_TRUE(failed[0].notice);
  EXPECT_TRUE(failed[0].capture_times_final);
  // Both earlier requests were taken above, so one found here could only come from the failed
  // opening.
  EXPECT_FALSE(rig.capture_requests->try_receive());
}

TEST(EngineLoop, CopyCheckStartsWhenRequestedAndTimesAreFinal) {
  TempFolder folder;
  make_files(folder, {"a.jpg"});
  {
    // Requested before the merge: it starts in the merge's cycle.
    LoopRig rig;
    // With no folder open this request does not last: the opening clears it, as the last block
    // shows, so it is made again below.
    rig.command(engine::FindExactCopies{});
    rig.command(engine::OpenFolder{folder.path()});
    auto requested = rig.command(engine::FindExactCopies{});
    // The request is only remembered while the capture times are not final.
    EXPECT_FALSE(requested[0].checking_copies);
    EXPECT_FALSE(rig.copy_request());
    rig.answer_capture_times();
    auto merged = rig.cycle();
    EXPECT_TRUE(merged[0].checking_copies);
    EXPECT_TRUE(rig.copy_request());
  }
  {
    // Requested after the merge: it starts in the command's own cycle.
    LoopRig rig;
    rig.command(engine::OpenFolder{folder.path()});
    rig.answer_capture_times();
    rig.cycle();
    auto requested = rig.command(engine::FindExactCopies{});
    EXPECT_TRUE(requested[0].checking_copies);
    auto request = rig.copy_request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->revision, 2u);
  }
  {
    // Requested before any folder was open: the opening clears it.
    LoopRig rig;
    rig.command(engine::FindExactCopies{});
    rig.command(engine::OpenFolder{folder.path()});
    rig.answer_capture_times();
    auto merged = rig.cycle();
    EXPECT_FALSE(merged[0].checking_copies);
    EXPECT_FALSE(rig.copy_request());
  }
}

// An open folder whose copy check is running, with its first request taken.
struct CheckingRig : LoopRig {
  // Merges before asking for the check, so that the request goes out in the command's own cycle.
  // Taking it here leaves the channel empty, and any request a test finds later is a new one.
  explicit CheckingRig(const TempFolder& folder) {
    command(engine::OpenFolder{folder.path()});
    answer_capture_times();
    cycle();
    command(engine::FindExactCopies{});
    request = copy_request();
    EXPECT_TRUE(request);
  }
  void answer(std::vector<std::uint64_t> copies, std::optional<std::string> error = std::nullopt) {
    // Stamps cover every file of the request's photos, not just the copies, and are read now. The
    // revision is always that of the first request, so a command run in between makes this answer
    // stale.
    ExactCopyAnswer reply{copies, copies.empty() ? std::vector<catalog::FileStamp>{} : stamps_of(request->photos),
                          std::move(error), request->revision};
    EXPECT_FALSE(copy_answers->try_send(std::move(reply)));
  }
  std::optional<ExactCopyRequest> request;
};

TEST(EngineLoop, AcceptedCopiesAreRejectedAsOneUndoableStep) {
  TempFolder folder;
  make_files(folder, {"a.jpg", "b.jpg", "c.jpg"});
  CheckingRig rig(folder);
  // Ids 1 and 2 are b.jpg and c.jpg. Their contents differ from a.jpg's, but the loop acts on the
  // answer and does not compare the files again.
  rig.answer({1, 2});
  auto handled = rig.cycle();
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_FALSE(handled[0].notice);
  EXPECT_FALSE(handled[0].checking_copies);
  EXPECT_EQ(photo_names(handled[0].photos), (Names{{"a.jpg"}}));
  // Two photos moved, yet one step: a single undo below brings both back.
  EXPECT_EQ(handled[0].undo_depth, 1u);
  EXPECT_TRUE(fs::exists(folder / "rejected/b.jpg"));

  EXPECT_TRUE(handled[0].restored.empty());
  EXPECT_FALSE(handled[0].decided) << "the check's rejection answers no decision";

  auto undone = rig.command(engine::Undo{});
  EXPECT_EQ(undone[0].photos.size(), 3u);
  EXPECT_EQ(undone[0].restored, (std::vector<std::uint64_t>{1, 2})) << "the undo's answer names what it brought back";
  EXPECT_FALSE(fs::exists(folder / "rejected"));
  // Undo switched the check off for this opening.
  rig.command(engine::FindExactCopies{});
  EXPECT_FALSE(rig.copy_request());
}

TEST(EngineLoop, AnswerWithAnErrorOrChangedFilesMovesNothing) {
  TempFolder folder;
  make_files(folder, {"a.jpg", "b.jpg"});
  {
    CheckingRig rig(folder);
    // An answer with an error carries no copies and no stamps; its text becomes the notice.
    rig.answer({}, duplicates::files_changed_text(folder / "b.jpg"));
    auto handled = rig.cycle();
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].notice, duplicates::files_changed_text(folder / "b.jpg"));
    EXPECT_EQ(handled[0].photos.size(), 2u);
  }
  {
    CheckingRig rig(folder);
    // Must come before the write below: the stamps are read here, and b.jpg then no longer matches
    // its own when the cycle takes the answer. The copies are dropped without a notice.
    rig.answer({1});
    write_file(folder / "b.jpg", "changed meanwhile");
    auto handled = rig.cycle();
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_FALSE(handled[0].notice);
    EXPECT_EQ(handled[0].photos.size(), 2u);
    EXPECT_FALSE(fs::exists(folder / "rejected"));
  }
}

TEST(EngineLoop, TheCopyCheckAfterACommandLeavesThatCommandsResultStanding) {
  TempFolder folder;
  make_files(folder, {"a.jpg", "b.jpg", "c.jpg"});
  CheckingRig rig(folder);
  // Uses the worker's own function: the three contents differ, so it finds no copies and all
  // photos stay listed.
  EXPECT_FALSE(rig.copy_answers->try_send(duplicates::answer_request(*rig.request)));
  rig.cycle();
  const engine::Engine& engine = rig.loop->engine();
  // Looked up while both are listed, as id_of searches the engine's current photos.
  const std::uint64_t a = id_of(engine, "a.jpg"), b = id_of(engine, "b.jpg");
  fs::remove(folder / "b.jpg");  // by hand, behind the program's back

  auto kept = rig.command(engine::Decide{{a}, false});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_FALSE(kept[0].notice);
  EXPECT_TRUE(fs::exists(folder / "keep/a.jpg"));
  // The keep changed the list, so the check was asked for again by itself.
  auto checked = rig.check_copies();
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0].notice, std::nullopt) << "the vanished b.jpg is left out of the check";
  EXPECT_FALSE(checked[0].checking_copies);

  // b.jpg was still listed after the keep, as a decision that succeeds does not read the folder
  // again. Only this one finds it gone.
  auto refused = rig.command(engine::Decide{{b}, false});
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].notice, "b.jpg has left the folder since it was listed; it is listed again: decide again");
  checked = rig.check_copies();
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0].notice, std::nullopt) << "the keep's message stays on screen";
}

TEST(EngineLoop, CommandWhileCheckingMakesTheAnswerStaleAndAsksAgain) {
  TempFolder folder;
  make_files(folder, {"a.jpg", "b.jpg"});
  CheckingRig rig(folder);
  // The turn moves no file but still outdates the request that is out.
  auto rotated = rig.command(engine::Rotate{0, true});
  EXPECT_TRUE(rotated[0].checking_copies);
  EXPECT_FALSE(rig.copy_request()) << "one request at a time";
  rig.answer({1});
  EXPECT_TRUE(rig.cycle().empty()) << "the stale answer is dropped unseen";
  EXPECT_FALSE(fs::exists(folder / "rejected"));
  // The cycle that dropped the stale answer also sent the new request, one revision on for the one
  // command in between.
  auto again = rig.copy_request();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->revision, rig.request->revision + 1);
}

TEST(EngineLoop, UndoWhileCheckingSwitchesTheCheckOff) {
  TempFolder folder;
  make_files(folder, {"a.jpg", "b.jpg"});
  CheckingRig rig(folder);
  // There is no step to undo, and still the command switches the check off.
  auto undone = rig.command(engine::Undo{});
  // The first request is still unanswered, so the check counts as running until its answer
  // arrives.
  EXPECT_TRUE(undone[0].checking_copies);
  rig.answer({1});
  EXPECT_TRUE(rig.cycle().empty());
  // Unlike after the rotation above, dropping the stale answer leads to no new request.
  EXPECT_FALSE(rig.copy_request());
  EXPECT_FALSE(fs::exists(folder / "rejected"));
}

TEST(EngineLoop, EndsWhenCommandsCloseOrSnapshotsHaveNoReceiver) {
  {
    LoopRig rig;
    EXPECT_FALSE(rig.commands->try_send(engine::Undo{}));
    // Destroys the only sender; the command queued before it stays in the channel.
    rig.commands.reset();
    EXPECT_TRUE(rig.loop->run_cycle()) << "a queued command is still carried out";
    EXPECT_FALSE(rig.loop->run_cycle());
  }
  {
    LoopRig rig;
    rig.snapshots.reset();
    // An idle cycle publishes nothing, so the command is there to give the loop a snapshot that it
    // cannot deliver.
    EXPECT_FALSE(rig.commands->try_send(engine::Undo{}));
    EXPECT_FALSE(rig.loop->run_cycle());
  }
}

}  // namespace
}  // namespace engine_test
