// The photo library on its three threads, driven through its two channel ends only.
#include "app/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <filesystem>

#include "platform/fault.h"
#include "tests/support/threads.h"

#include "tests/app/engine_fixture.h"

namespace engine_test {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::vector<std::string>>;

// The counter is shared because the callback runs on the library's threads and may still be called
// after the test's own handle is gone.
quillmar::RedrawNotifier counting_notifier(std::shared_ptr<std::atomic<int>> count) {
  return std::make_shared<const std::function<void()>>([count] { ++*count; });
}

// Empty both when the wait runs out and when the channel has closed; a caller that must tell them
// apart asks the channel afterwards.
std::optional<engine::EngineSnapshot> next_snapshot(workers::LibraryEnds& ends,
                                                    std::chrono::milliseconds wait = 5s) {
  auto received = ends.snapshots.receive_until(std::chrono::steady_clock::now() + wait);
  if (!received) return std::nullopt;
  return std::move(*received.message);
}

// Polls every 10 ms for about five seconds, for effects on other threads that send no message the
// test could wait for.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Holds the capture-time worker inside its first computation until released.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;

  // Entry is announced and the release awaited under one mutex, and the wait gives the mutex up so
  // that release() can take it. Both flags stay set, so a release that comes before the worker
  // arrives is not lost: the predicate is already true and the worker goes straight through. Both
  // sides wait on the same condition variable, hence notify_all.
  void pass() {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  void wait_entered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// One opening yields two snapshots: the first lists the photos by path with capture times still
// open, the second is sorted once the times are merged. The write times run against the names,
// a.jpg at 2000 and b.jpg at 1000, so the two orders cannot be confused.
TEST(Workers, OpeningAnswersInPathOrderThenInCaptureTimeOrder) {
  TempFolder folder;
  make_files(folder, {"a.jpg", "b.jpg"});
  set_write_time(folder / "a.jpg", 2000);
  set_write_time(folder / "b.jpg", 1000);
  auto redraws = std::make_shared<std::atomic<int>>(0);
  auto ends = workers::start_workers(counting_notifier(redraws));

  // A false result from try_send means that the channel took the command.
  EXPECT_FALSE(ends.commands.try_send(engine::OpenFolder{folder.path()}));
  auto opened = next_snapshot(ends);
  ASSERT_TRUE(opened);
  EXPECT_EQ(photo_names(opened->photos), (Names{{"a.jpg"}, {"b.jpg"}}));
  EXPECT_FALSE(opened->capture_times_final);
  auto merged = next_snapshot(ends);
  ASSERT_TRUE(merged);
  EXPECT_EQ(photo_names(merged->photos), (Names{{"b.jpg"}, {"a.jpg"}}));
  EXPECT_TRUE(merged->capture_times_final);
  EXPECT_FALSE(merged->notice);
  // One redraw for each of the two snapshots; the count is raised on another thread, so it is
  // polled.
  EXPECT_TRUE(eventually([&] { return *redraws == 2; }));

  // Commands queued together are answered one snapshot each, in order.
  EXPECT_FALSE(ends.commands.try_send(engine::Rotate{0, true}));
  EXPECT_FALSE(ends.commands.try_send(engine::Rotate{42, true}));
  EXPECT_FALSE(ends.commands.try_send(engine::Undo{}));
  EXPECT_FALSE(ends.commands.try_send(engine::Undo{}));
  const std::optional<std::string> notices[] = {std::nullopt, "Photo no longer available", std::nullopt,
                                                "Nothing to undo"};
  // The first rotation adds an undo step. The one for the unknown photo 42 changes nothing, so the
  // depth stays 1. The first undo takes it to 0, and the second finds nothing left and only gives
  // a notice.
  const std::uint64_t depths[] = {1, 1, 0, 0};
  for (int i = 0; i < 4; ++i) {
    auto snapshot = next_snapshot(ends);
    ASSERT_TRUE(snapshot) << i;
    EXPECT_EQ(snapshot->notice, notices[i]) << i;
    EXPECT_EQ(snapshot->undo_depth, depths[i]) << i;
  }
}

TEST(Workers, OnlyTheNewerOpeningIsMergedWhileTimesAreStillRead) {
  TempFolder first, second;
  make_files(first, {"a.jpg"});
  make_files(second, {"x.jpg", "y.jpg"});
  auto gate = std::make_shared<Gate>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  // Only the first call stops at the gate; the second folder's computation passes freely. The
  // counter is atomic and shared because the collector runs on the worker's thread.
  auto slowed = [gate, calls](const std::vector<engine::Photo>& photos) {
    if ((*calls)++ == 0) gate->pass();
    return engine::collect_capture_records(photos);
  };
  auto ends = workers::start_workers(counting_notifier(std::make_shared<std::atomic<int>>(0)), slowed);

  EXPECT_FALSE(ends.commands.try_send(engine::OpenFolder{first.path()}));
  ASSERT_TRUE(next_snapshot(ends));
  // Without this wait the second folder could be opened before the first computation had begun,
  // and there might be no outdated answer to drop.
  gate->wait_entered();
  EXPECT_FALSE(ends.commands.try_send(engine::OpenFolder{second.path()}));
  // The engine answers this opening while the capture-time worker is still held, so reading times
  // does not block commands.
  auto reopened = next_snapshot(ends);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->folder, second.path());
  gate->release();

  auto merged = next_snapshot(ends);
  ASSERT_TRUE(merged);
  EXPECT_TRUE(merged->capture_times_final);
  EXPECT_EQ(merged->folder, second.path());
  // Silence is the expected outcome here and costs the full wait, so it is kept short.
  EXPECT_FALSE(next_snapshot(ends, 200ms)) << "the first opening's answer was dropped";
  EXPECT_EQ(*calls, 2);
}

TEST(Workers, ExactCopiesAreFoundAndRejected) {
  TempFolder folder;
  folder.write("IMG_0001.jpg", "same bytes");
  folder.write("IMG_0001 (2).jpg", "same bytes");
  folder.write("IMG_0002.jpg", "other bytes");
  auto ends = workers::start_workers(counting_notifier(std::make_shared<std::atomic<int>>(0)));
  EXPECT_FALSE(ends.commands.try_send(engine::OpenFolder{folder.path()}));
  // Sent right behind the opening, without waiting for its snapshots.
  EXPECT_FALSE(ends.commands.try_send(engine::FindExactCopies{}));

  std::optional<engine::EngineSnapshot> last;
  // The number of snapshots on the way is not fixed, so the loop reads on until the rejection
  // shows up as an undo step. If it never does, the wait runs out and the checks below fail on the
  // last snapshot seen.
  while (auto snapshot = next_snapshot(ends)) {
    last = std::move(snapshot);
    if (last->undo_depth == 1) break;
  }
  ASSERT_TRUE(last);
  EXPECT_EQ(last->undo_depth, 1u);
  EXPECT_FALSE(last->checking_copies);
  EXPECT_EQ(photo_names(last->photos), (Names{{"IMG_0001.jpg"}, {"IMG_0002.jpg"}}));
  EXPECT_EQ(read_file(folder / "rejected/IMG_0001 (2).jpg"), "same bytes");
}

TEST(Workers, ReleasingTheApplicationsEndsEndsTheThreads) {
  TempFolder folder;
  make_files(folder, {"a.jpg"});
  auto redraws = std::make_shared<std::atomic<int>>(0);
  auto notifier = counting_notifier(redraws);
  // Held by the collector copies of the engine and the capture-time worker.
  auto token = std::make_shared<int>(0);
  // The captured token is copied with every copy of the collector, so its use count tells how many
  // copies are alive.
  engine::CaptureRecordCollector collect = [token](const std::vector<engine::Photo>& photos) {
    return engine::collect_capture_records(photos);
  };
  {
    auto ends = workers::start_workers(notifier, collect);
    EXPECT_FALSE(ends.commands.try_send(engine::OpenFolder{folder.path()}));
    ASSERT_TRUE(next_snapshot(ends));
    EXPECT_GT(notifier.use_count(), 1);
    // The test itself accounts for two references, the token and the capture in its own collector;
    // a third must belong to the library.
    EXPECT_GT(token.use_count(), 2);
  }
  // Drops the test's own copy, so that a count of 1 can only mean that the threads have let go of
  // theirs.
  collect = nullptr;
  EXPECT_TRUE(eventually([&] { return notifier.use_count() == 1; })) << "the engine thread did not end";
  EXPECT_TRUE(eventually([&] { return token.use_count() == 1; })) << "the capture-time worker did not end";
}

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

using testing_support::thread_ids;
using testing_support::threads_started_since;

TEST(WorkersShutdown, AllThreadsEndEvenWhileAnAnalysisRuns) {
  TempFolder folder;
  // Two large equal files keep the exact-copy worker hashing for a while.
  const std::string large(48 * 1024 * 1024, 'q');
  folder.write("a.jpg", large);
  folder.write("b.jpg", large);
  // Taken before the start, so that threads the process already had are not counted as the
  // library's.
  const auto before = thread_ids();
  {
    auto ends = workers::start_workers(counting_notifier(std::make_shared<std::atomic<int>>(0)));
    EXPECT_EQ(threads_started_since(before), 3u);
    EXPECT_FALSE(ends.commands.try_send(engine::OpenFolder{folder.path()}));
    EXPECT_FALSE(ends.commands.try_send(engine::FindExactCopies{}));
    // Wait until the check is running: capture times final and the check still due.
    bool running = false;
    while (auto snapshot = next_snapshot(ends)) {
      if (snapshot->capture_times_final && snapshot->checking_copies) {
        running = true;
        break;
      }
    }
    EXPECT_TRUE(running);
  }
  EXPECT_TRUE(eventually([&] { return threads_started_since(before) == 0; }))
      << threads_started_since(before) << " threads remain";
}

// The application's command end released in the middle of keeping thousands of pairs.
TEST(WorkersShutdown, AClosedCommandChannelStopsABatchBetweenPhotosBeforeTheEngineEnds) {
  TempFolder folder;
  constexpr int pairs = 2000;
  for (int index = 0; index < pairs; ++index) {
    const std::string stem = "IMG_" + std::to_string(10000 + index);
    folder.write(stem + ".CR2", stem);
    folder.write(stem + ".JPG", stem);
  }
  auto ends = workers::start_workers(counting_notifier(std::make_shared<std::atomic<int>>(0)));
  EXPECT_FALSE(ends.commands.try_send(engine::OpenFolder{folder.path()}));
  const auto opened = next_snapshot(ends);
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->photos.size(), static_cast<std::size_t>(pairs));
  std::vector<std::uint64_t> ids;
  for (const auto& photo : opened->photos) ids.push_back(photo.id);
  EXPECT_FALSE(ends.commands.try_send(engine::Decide{ids, false}));
  ASSERT_TRUE(eventually([&] {
    std::error_code ignored;
    return !fs::is_empty(folder / "keep", ignored);
  }));
  // Only the command end is released; the snapshot end stays, so the test can drain it and see it
  // close.
  ends.commands.release();
  // The snapshot channel closes when the engine has ended.
  while (next_snapshot(ends, 30s)) {
  }
  ASSERT_EQ(ends.snapshots.try_receive().status, quillmar::ReceiveStatus::closed);

  const auto after = layout(folder.path());
  for (int index = 0; index < pairs; ++index) {
    const std::string stem = "IMG_" + std::to_string(10000 + index);
    // How many pairs were moved depends on timing, so the check only asks that both files of a
    // pair are in the same place.
    EXPECT_EQ(after.contains(stem + ".CR2"), after.contains(stem + ".JPG")) << stem << " split";
    EXPECT_EQ(after.contains("keep/" + stem + ".CR2"), after.contains("keep/" + stem + ".JPG")) << stem << " split";
  }
  // 4000 files and one folder make 4001 entries; a lost or doubled file would change the sum.
  EXPECT_EQ(after.size(), 2u * pairs + 1) << "every file once, and the keep folder";
}

// EXPECT_EXIT runs the block in a child process, so neither the exit nor the injected spawn
// failure reaches the other tests.
TEST(WorkersDeathTest, AThreadThatCannotStartEndsTheProcess) {
  EXPECT_EXIT(
      {
        platform::fault::ScopedFault refused(platform::fault::Operation::spawn, 1, EAGAIN, 1);
        workers::start_workers(counting_notifier(std::make_shared<std::atomic<int>>(0)));
      },
      ::testing::ExitedWithCode(101), "failed to spawn thread");
}

}  // namespace
}  // namespace engine_test
