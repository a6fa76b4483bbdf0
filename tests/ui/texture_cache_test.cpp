// The texture cache on the GUI thread: requests and the shared queue, the per-frame intake, the
// budgets and the folder reset, with the windowless host's fake textures and no loader threads.
#include "ui/textures.h"

#include "toolkit/null_host.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>

namespace {

using namespace textures;
using namespace std::chrono_literals;

constexpr std::uint64_t mib = 1024 * 1024;

// The host needs an App to run. This one draws nothing, so the texture counters show just the
// cache's work.
struct IdleApp final : toolkit::App {
  void update(toolkit::Context&, const toolkit::FrameInfo&) override {}
};

ImagePayload image(std::uint32_t width, std::uint32_t height, bool reduced = false) {
  decode::DecodedImage picture;
  picture.width = width;
  picture.height = height;
  // Four bytes per pixel. Widening the first factor makes the whole product 64-bit on a 64-bit
  // build, so large sides do not wrap.
  picture.rgba.assign(std::size_t{width} * height * 4, 0x80);
  picture.reduced = reduced;
  return ImagePayload{std::move(picture)};
}

// The cache charges what the loader computed, so a small frame can stand for a large animation.
AnimationPayload animation_of(std::uint64_t bytes) {
  AnimationPayload payload;
  payload.frames = {toolkit::Image{2, 2, std::vector<std::uint8_t>(16, 0xff)},
                    toolkit::Image{2, 2, std::vector<std::uint8_t>(16, 0x00)}};
  payload.timeline.ends_ms = {100, 200};
  // The canvas differs from the 2 x 2 frames on purpose, so a test can tell which of the two sizes
  // the cache reports.
  payload.canvas_width = 40;
  payload.canvas_height = 30;
  payload.bytes = bytes;
  return payload;
}

// Plays the loaders' part on the test's own thread. The cache puts requests into the shared queue,
// the helpers empty that queue and send results through the channel, and poll takes them in. Since
// nothing runs in the background, the order of these calls in a test is the order in which things
// happen.
class TextureCacheTest : public ::testing::Test {
 protected:
  // The channel's two ends are made together but belong to different members, so the pair is
  // passed on to the private constructor, which splits it. At most 64 results can wait, so a test
  // must poll before it delivers more.
  TextureCacheTest() : TextureCacheTest(quillmar::make_bounded_channel<LoadResult>(64)) {}

  toolkit::Context& context() { return host.context(); }

  // What the loaders would send for a key asked earlier.
  template <class Payload>
  void deliver(std::string_view path, std::uint32_t size, Payload payload) {
    deliver(path, size, std::move(payload), cache.generation());
  }
  template <class Payload>
  void deliver(std::string_view path, std::uint32_t size, Payload payload, std::uint64_t generation,
               ListedVersion version = {}) {
    // The payload type is named explicitly, so the intended alternative of the variant is chosen
    // without relying on a conversion.
    LoadResult result{TextureKey{std::string(path), size}, LoadedPayload(std::in_place_type<Payload>, std::move(payload)),
                      generation, version};
    // try_send returns an error when it fails and nothing when it succeeds, hence the test for
    // false.
    ASSERT_FALSE(sender.try_send(std::move(result)));
  }
  // What the loaders do when they pick up every queued request.
  void take_all() {
    // Empties the loaders' side only. The cache still counts these keys as in flight, and so
    // accepts the results delivered for them afterwards.
    std::lock_guard lock(shared->mutex);
    shared->queue.clear();
    shared->latest.clear();
  }
  // Asks, delivers and takes in one result, as a frame that wants nothing else.
  template <class Payload>
  void load(std::string_view path, std::uint32_t size, Payload payload) {
    // Clearing first leaves this key as the only wanted one, so pictures loaded earlier are
    // unprotected and may be evicted to make room.
    cache.clear_wanted();
    cache.request(path, size, priority_visible);
    take_all();
    deliver(path, size, std::move(payload));
    // The clock stands still, so a slow test machine cannot cut the intake short.
    cache.poll(context(), [] { return std::chrono::steady_clock::time_point{}; });
  }
  std::vector<LoadRequest> queued() {
    // Returns a copy made under the lock, so a test can look at it while later calls change the
    // queue.
    std::lock_guard lock(shared->mutex);
    return shared->queue;
  }
  std::optional<RequestToken> latest(std::string_view path, std::uint32_t size) {
    std::lock_guard lock(shared->mutex);
    const auto found = shared->latest.find(TextureKeyView{path, size});
    if (found == shared->latest.end()) return std::nullopt;
    return found->second;
  }
  // The bookkeeping of one frame that asks for `keys` only.
  void frame_asking(const std::vector<std::pair<std::string, std::uint32_t>>& keys) {
    // The order is that of a real frame: forget what was wanted, ask, then withdraw what nobody
    // asked for. Withdrawing before the requests would drop keys that are still on screen. The
    // wanted keys stay in place afterwards and protect their textures in the next poll.
    cache.clear_wanted();
    for (const auto& [path, size] : keys) cache.request(path, size, priority_visible);
    cache.withdraw_unwanted();
  }

  // Declared first and so destroyed last: the cache lets go of its textures while the host that
  // made them still exists. The cache is built from the shared state, which must therefore stand
  // before it.
  toolkit::NullHost host{{}, [](toolkit::CreationContext&) { return std::make_unique<IdleApp>(); }};
  std::shared_ptr<LoaderShared> shared = std::make_shared<LoaderShared>();
  ResultSender sender;
  TextureCache cache;

 private:
  explicit TextureCacheTest(std::pair<ResultSender, ResultReceiver> channel)
      : sender(std::move(channel.first)), cache(std::move(channel.second), shared) {
    // Opens the first folder, so the tests begin in generation 1.
    cache.reset_for_folder();
  }
};

bool is_still(const std::optional<FoundTexture>& found) {
  return found && std::holds_alternative<toolkit::TextureHandle>(*found);
}
// The caller must know that a still was found: an empty optional must not be read here, and an
// animation would make std::get throw.
int still_width(const std::optional<FoundTexture>& found) {
  return std::get<toolkit::TextureHandle>(*found)->width();
}

// ---------------------------------------------------------------------------------------------
// Keys

TEST(TextureKeys, SeparatorsAndDotComponentsDoNotMakeADifferentKey) {
  // Paths are ordered component by component, which differs from comparing their bytes.
  // "/p/a/b.jpg" comes before "/p/a.jpg" because "a" is a prefix of "a.jpg", although the byte '/'
  // is greater than '.'.
  struct Case {
    const char* a;
    const char* b;
    int order;  // sign of a <=> b
  } cases[] = {
      {"/p/a.jpg", "/p/a.jpg", 0},
      {"/p//a.jpg", "/p/a.jpg", 0},
      {"/p/./a.jpg", "/p/a.jpg", 0},
      {"\\p\\a.jpg", "/p/a.jpg", 0},
      {"/p/a.jpg/", "/p/a.jpg", 0},
      {"./a.jpg", "a.jpg", -1},   // a leading "." is kept
      {"/p/A.jpg", "/p/a.jpg", -1},  // case counts
      {"/p/a.jpg", "/p/a.jpg2", -1},
      {"/p/a/b.jpg", "/p/a.jpg", -1},  // by component: "a" before "a.jpg"
      {"/p/a-b.jpg", "/p/a/b.jpg", 1},  // '-' < '/' as bytes, but components compare "a-b.jpg" > "a"
      {"a.jpg", "/a.jpg", 1},          // a root comes first
      {"/p/\xc3\xa9.jpg", "/p/z.jpg", 1},  // bytes unsigned
      // Differences after a shared folder, where the walk starts late.
      {"/p/q//a.jpg", "/p/q/a.jpg", 0},
      {"/p/q/./a.jpg", "/p/q/.a.jpg", 1},  // "a.jpg" after ".a.jpg"
      {"/p/dir-a/x.jpg", "/p/dir/x.jpg", 1},
      {"/p/ab.jpg", "/p/a/b.jpg", 1},
      {"/p/q/", "/p/q/a.jpg", -1},
  };
  for (const auto& c : cases) {
    const auto order = compare_key_paths(c.a, c.b);
    const int sign = order < 0 ? -1 : order > 0 ? 1 : 0;
    EXPECT_EQ(sign, c.order) << c.a << " vs " << c.b;
    // Swapping the arguments must turn the sign round. A sorted container loses entries when its
    // comparison breaks this.
    const auto reverse = compare_key_paths(c.b, c.a);
    EXPECT_EQ(reverse < 0 ? -1 : reverse > 0 ? 1 : 0, -c.order) << c.b << " vs " << c.a;
  }
  // The path decides first and the size only between equal paths, so a's 4096 still sorts before
  // b's 0.
  EXPECT_LT((TextureKey{"/p/a.jpg", 1600}), (TextureKey{"/p/a.jpg", 3200}));
  EXPECT_LT((TextureKey{"/p/a.jpg", 4096}), (TextureKey{"/p/b.jpg", 0}));
  EXPECT_EQ((TextureKey{"/p//a.jpg", 256}), (TextureKey{"\\p\\a.jpg", 256}));
}

TEST(TextureQueue, ServesHigherPriorityFirstThenOlderRequests) {
  LoaderShared shared;
  // Pairs of sequence and priority. Priority 3 goes first with 2 and then 4, next come 5, then 1
  // and 6, and 3 is last with priority 0.
  const std::pair<std::uint64_t, RequestPriority> pushed[] = {{1, 1}, {2, 3}, {3, 0}, {4, 3}, {5, 2}, {6, 1}};
  for (const auto& [sequence, priority] : pushed) {
    push_request(shared, LoadRequest{TextureKey{"/p/" + std::to_string(sequence), 256}, 1, sequence, priority});
  }
  // The pop returns an empty optional once the queue is empty, which ends the loop.
  std::vector<std::uint64_t> order;
  while (auto request = pop_request(shared)) order.push_back(request->sequence);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{2, 4, 5, 1, 6, 3}));
}

// ---------------------------------------------------------------------------------------------
// Requests

TEST_F(TextureCacheTest, AKeyInFlightIsNotQueuedAgainAtAHigherPriority) {
  // The first call puts the key in flight. The second only marks it as wanted: the queued request
  // keeps its prefetch priority and its sequence number 1.
  EXPECT_FALSE(cache.request("/p/a.jpg", 256, priority_prefetch));
  EXPECT_FALSE(cache.request("/p/a.jpg", 256, priority_viewer));
  const auto requests = queued();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].priority, priority_prefetch);
  EXPECT_EQ(requests[0].sequence, 1u);
  EXPECT_EQ(requests[0].generation, 1u);
  EXPECT_EQ(latest("/p/a.jpg", 256), (RequestToken{1, 1, priority_prefetch}));
  EXPECT_TRUE(cache.is_in_flight("/p/a.jpg", 256));
  EXPECT_TRUE(cache.is_wanted("/p/a.jpg", 256));
}

TEST_F(TextureCacheTest, LoadedAndInFlightKeysAreAnsweredWithoutTheSharedLock) {
  load("/p/a.jpg", 256, image(4, 3));
  cache.request("/p/b.jpg", 256, priority_visible);
  // Forgetting the wanted keys here means that the marks checked at the end were set by the calls
  // made under the held lock.
  cache.clear_wanted();

  // This thread holds the loaders' mutex while another one asks, so a request that took the lock
  // would be stuck until the release below.
  std::unique_lock held(shared->mutex);
  auto answer = std::async(std::launch::async, [&] {
    return std::pair(cache.request("/p/a.jpg", 256, priority_visible), cache.request("/p/b.jpg", 256, priority_visible));
  });
  // The wait is bounded and the lock is released before get(). If the requests did block, the test
  // would then fail and not hang.
  const bool answered = answer.wait_for(5s) == std::future_status::ready;
  held.unlock();
  const auto [loaded, in_flight] = answer.get();
  EXPECT_TRUE(answered) << "a request for a loaded or in-flight key waited for the loaders' lock";
  EXPECT_TRUE(is_still(loaded));
  EXPECT_FALSE(in_flight);
  EXPECT_TRUE(cache.is_wanted("/p/a.jpg", 256));
  EXPECT_TRUE(cache.is_wanted("/p/b.jpg", 256));
}

TEST_F(TextureCacheTest, LookUpsStampLastUseSoTheLeastRecentlySeenIsEvicted) {
  // 3 x 100 MiB would exceed 256 MiB: the one looked up least recently goes.
  const std::uint32_t side = 5120;  // 5120 x 5120 x 4 = 100 MiB
  load("/p/a.jpg", 4096, image(side, side));
  load("/p/b.jpg", 4096, image(side, side));
  // A look-up alone counts as a use, even when the frame did not ask for the key.
  cache.find("/p/a.jpg", 4096);  // now b is the oldest
  load("/p/c.jpg", 4096, image(side, side));
  EXPECT_TRUE(cache.find("/p/a.jpg", 4096));
  EXPECT_FALSE(cache.find("/p/b.jpg", 4096));
  EXPECT_TRUE(cache.find("/p/c.jpg", 4096));
  // 300 MiB less the evicted 100. One eviction is enough, so a must stay.
  EXPECT_EQ(cache.texture_bytes(), 200 * mib);
}

TEST_F(TextureCacheTest, FailedKeysAreNotAskedAgainWhileTheFolderStaysOpen) {
  cache.request("/p/bad.jpg", 256, priority_visible);
  take_all();
  deliver("/p/bad.jpg", 256, FailedPayload{"Cannot decode /p/bad.jpg"});
  cache.poll(context());
  EXPECT_EQ(cache.failure_text("/p/bad.jpg", 256), "Cannot decode /p/bad.jpg");
  // A failure belongs to one path and one size, so the same file may still be tried at 1600.
  EXPECT_FALSE(cache.failure_text("/p/bad.jpg", 1600));
  // A frame without the key lies in between because that is what lets an over-budget picture be
  // asked for again. A failure has to outlast it.
  frame_asking({});
  frame_asking({{"/p/bad.jpg", 256}});
  EXPECT_TRUE(queued().empty()) << "the failed key was queued again";
  EXPECT_FALSE(cache.is_in_flight("/p/bad.jpg", 256));

  // Opening a folder forgets the failures, so the same key is queued once more.
  cache.reset_for_folder();
  cache.request("/p/bad.jpg", 256, priority_visible);
  EXPECT_EQ(queued().size(), 1u);
  EXPECT_FALSE(cache.failure_text("/p/bad.jpg", 256));
}

TEST_F(TextureCacheTest, ViewerShowsTheThumbnailUntilTheAskedSizeArrives) {
  EXPECT_FALSE(cache.viewer_texture("/p/a.jpg", 1600));
  auto requests = queued();
  // Both requests have the viewer's priority, so the older one is served first. That makes the
  // order of asking matter: the thumbnail goes in before the large size and can be shown sooner.
  ASSERT_EQ(requests.size(), 2u);
  const auto first = pop_request(*shared);
  const auto second = pop_request(*shared);
  EXPECT_EQ(first->key, (TextureKey{"/p/a.jpg", 256}));
  EXPECT_EQ(second->key, (TextureKey{"/p/a.jpg", 1600}));
  EXPECT_EQ(first->priority, priority_viewer);
  EXPECT_EQ(second->priority, priority_viewer);

  deliver("/p/a.jpg", 256, image(256, 170));
  cache.poll(context());
  // The size asked for is still missing, so the width of 256 shows that the thumbnail took its
  // place.
  EXPECT_EQ(still_width(cache.viewer_texture("/p/a.jpg", 1600)), 256);

  deliver("/p/a.jpg", 1600, image(1600, 1067));
  cache.poll(context());
  // Starts a new frame, so the wanted marks below tell what this one call asked for.
  cache.clear_wanted();
  EXPECT_EQ(still_width(cache.viewer_texture("/p/a.jpg", 1600)), 1600);
  EXPECT_TRUE(cache.is_wanted("/p/a.jpg", 1600));
  EXPECT_FALSE(cache.is_wanted("/p/a.jpg", 256)) << "the thumbnail is not asked for once the size is there";
  EXPECT_TRUE(queued().empty());
}

TEST_F(TextureCacheTest, ViewerAtThumbnailSizeQueuesOneRequest) {
  // Thumbnail and asked size are the same key here, and the second request finds it already in
  // flight.
  cache.viewer_texture("/p/a.jpg", 256);
  EXPECT_EQ(queued().size(), 1u);
}

TEST_F(TextureCacheTest, ANewFolderContinuesTheSequenceAndDropsOldResults) {
  cache.request("/p/a.jpg", 256, priority_visible);
  cache.request("/p/b.jpg", 256, priority_visible);
  const std::uint64_t old_generation = cache.generation();

  cache.reset_for_folder();
  EXPECT_EQ(cache.generation(), old_generation + 1);
  EXPECT_TRUE(queued().empty());
  EXPECT_FALSE(latest("/p/a.jpg", 256));
  {
    std::lock_guard lock(shared->mutex);
    EXPECT_EQ(shared->generation, cache.generation());
  }
  cache.request("/p/a.jpg", 256, priority_visible);
  const auto requests = queued();
  ASSERT_EQ(requests.size(), 1u);
  // Sequence numbers 1 and 2 went to the old folder and are not used again. A loader still holding
  // an old token cannot mistake it for the new request.
  EXPECT_EQ(requests[0].sequence, 3u);
  EXPECT_EQ(requests[0].generation, cache.generation());

  // A loader that had taken the old request finishes it afterwards.
  deliver("/p/a.jpg", 256, image(8, 8), old_generation);
  cache.poll(context());
  // The result has the right path and size, but its generation is the old folder's. It is dropped
  // without clearing the in-flight mark, or the new folder's own result would be refused when it
  // came.
  EXPECT_FALSE(cache.find("/p/a.jpg", 256));
  EXPECT_TRUE(cache.is_in_flight("/p/a.jpg", 256)) << "the new folder's request is still outstanding";
  EXPECT_EQ(cache.loaded_count(), 0u);
}

TEST_F(TextureCacheTest, WithdrawalDropsWhatTheFrameDidNotAskFor) {
  frame_asking({{"/p/a.jpg", 256}, {"/p/b.jpg", 256}});
  // Key a is missing from this frame, so it loses both its token in the shared state and its
  // in-flight mark. Key b, asked for again, keeps its request.
  frame_asking({{"/p/b.jpg", 256}});
  EXPECT_FALSE(latest("/p/a.jpg", 256));
  EXPECT_FALSE(cache.is_in_flight("/p/a.jpg", 256));
  EXPECT_TRUE(latest("/p/b.jpg", 256));
  EXPECT_TRUE(cache.is_in_flight("/p/b.jpg", 256));

  // Its result, arriving afterwards, is not taken in.
  deliver("/p/a.jpg", 256, image(8, 8));
  // The generation is current this time. The result is turned away because its key is no longer in
  // flight.
  cache.poll(context());
  EXPECT_FALSE(cache.find("/p/a.jpg", 256));
  EXPECT_EQ(cache.loaded_count(), 0u);

  // Asked again, the key gets a new request whose token replaces nothing.
  frame_asking({{"/p/a.jpg", 256}});
  EXPECT_EQ(latest("/p/a.jpg", 256)->sequence, 3u);
}

TEST_F(TextureCacheTest, NoRequestIsQueuedAfterTeardownBegan) {
  {
    std::lock_guard lock(shared->mutex);
    // Sets the flag that the cache's destructor sets, while the cache itself is still alive.
    shared->shutdown = true;
  }
  cache.request("/p/a.jpg", 256, priority_visible);
  EXPECT_TRUE(queued().empty());
  // The key is marked in flight although nothing was queued, so further requests for it are
  // answered without the shared lock.
  EXPECT_TRUE(cache.is_in_flight("/p/a.jpg", 256));
}

TEST(TextureCacheTeardown, SetsShutdownEmptiesTheQueueAndClosesTheChannel) {
  auto shared = std::make_shared<LoaderShared>();
  auto [sender, receiver] = make_result_channel();
  {
    TextureCache cache(std::move(receiver), shared);
    cache.reset_for_folder();
    // Leaves one request in the queue, so that the destructor at the end of this block has
    // something to clear.
    cache.request("/p/a.jpg", 256, priority_visible);
  }
  {
    std::lock_guard lock(shared->mutex);
    EXPECT_TRUE(shared->shutdown);
    EXPECT_TRUE(shared->queue.empty());
    EXPECT_TRUE(shared->latest.empty());
  }
  // The test holds the last reference, so the destroyed cache has let go of the shared state.
  EXPECT_EQ(shared.use_count(), 1);
  const auto sent = sender.try_send(LoadResult{TextureKey{"/p/a.jpg", 256}, FailedPayload{"x"}, 1});
  ASSERT_TRUE(sent);
  // The receiving end went with the cache. A loader that finishes late gets this error and does
  // not fill a channel nobody reads.
  EXPECT_EQ(sent->error, quillmar::SendError::closed);
}

// ---------------------------------------------------------------------------------------------
// Intake within the time limit

TEST_F(TextureCacheTest, UploadsStopOnceThreeMillisecondsHavePassed) {
  for (int i = 0; i < 10; ++i) {
    const std::string path = "/p/" + std::to_string(i) + ".jpg";
    cache.request(path, 256, priority_visible);
    deliver(path, 256, image(16, 16));
  }
  // Every upload takes 2 ms on this clock.
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  const auto clock = [&] {
    const auto stats = context().texture_stats();
    // Time moves by uploads alone. After the first one 2 ms have passed, which is within the limit
    // of 3, and after the second 4 ms, which ends the call. Hence two pictures a call and none
    // left for the sixth.
    return start + 2ms * static_cast<int>(stats.created + stats.reused);
  };
  std::vector<std::uint64_t> counts;
  for (int frame = 0; frame < 6; ++frame) {
    cache.poll(context(), clock);
    counts.push_back(cache.loaded_count());
  }
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{2, 4, 6, 8, 10, 10}));
}

TEST_F(TextureCacheTest, ResultsThatAreNotUploadsDoNotSpendTheTimeLimit) {
  // On this clock every reading is 5 ms later than the one before.
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  // Any check of the clock between two results would find the limit exceeded. The failed, outdated
  // and unasked results ahead of a must therefore pass without ending the call. After a's upload
  // the limit does apply, and b waits for the next call.
  const auto clock = [&] { return now += 5ms; };
  cache.request("/p/bad.jpg", 256, priority_visible);
  deliver("/p/bad.jpg", 256, FailedPayload{"broken"});
  deliver("/p/old.jpg", 256, image(8, 8), cache.generation() - 1);
  deliver("/p/never-asked.jpg", 256, image(8, 8));
  cache.request("/p/a.jpg", 256, priority_visible);
  cache.request("/p/b.jpg", 256, priority_visible);
  deliver("/p/a.jpg", 256, image(8, 8));
  deliver("/p/b.jpg", 256, image(8, 8));
  cache.poll(context(), clock);
  EXPECT_TRUE(cache.failure_text("/p/bad.jpg", 256));
  EXPECT_TRUE(cache.find("/p/a.jpg", 256)) << "the first upload of a call is always made";
  EXPECT_FALSE(cache.find("/p/b.jpg", 256));
  EXPECT_EQ(cache.loaded_count(), 1u);
  cache.poll(context(), clock);
  EXPECT_TRUE(cache.find("/p/b.jpg", 256));
}

TEST_F(TextureCacheTest, ALargeUploadEndsTheCall) {
  cache.request("/p/big.jpg", 3200, priority_visible);
  cache.request("/p/small.jpg", 256, priority_visible);
  deliver("/p/big.jpg", 3200, image(3200, 3200));
  deliver("/p/small.jpg", 256, image(16, 16));
  // With the clock stopped it is the size that ends the call: 3200 x 3200 x 4 = 40,960,000 bytes
  // in one upload.
  const auto frozen = [] { return std::chrono::steady_clock::time_point{}; };
  cache.poll(context(), frozen);
  EXPECT_TRUE(cache.find("/p/big.jpg", 3200));
  EXPECT_FALSE(cache.find("/p/small.jpg", 256));
  EXPECT_EQ(cache.texture_bytes(), 40960000u);
  cache.poll(context(), frozen);
  EXPECT_TRUE(cache.find("/p/small.jpg", 256));
}

TEST_F(TextureCacheTest, AnIntakeThatStopsEarlyAsksForAFrameWhileResultsStillWait) {
  struct Case {
    const char* name;
    // A side of 1500 makes 9,000,000 bytes and counts as a large upload, while a side of 16 makes
    // 1,024. When the large one is last there is nothing left to wait for, so no frame is asked
    // for.
    std::vector<std::uint32_t> sides;  // square pictures delivered, in order
    std::chrono::milliseconds per_upload;
    bool frame_asked;
  } cases[] = {
      {"time limit with results left", {16, 16, 16, 16}, 2ms, true},
      {"large upload with results left", {1500, 16}, 0ms, true},
      {"large upload as the last result", {16, 1500}, 0ms, false},
      {"everything taken", {16, 16, 16}, 0ms, false},
  };
  for (const Case& c : cases) {
    cache.reset_for_folder();
    for (std::size_t i = 0; i < c.sides.size(); ++i) {
      const std::string path = fmt::format("/p/{}.jpg", i);
      cache.request(path, 800, priority_visible);
      deliver(path, 800, image(c.sides[i], c.sides[i]));
    }
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    const auto clock = [&] {
      const auto stats = context().texture_stats();
      // The counters run on from the earlier cases. That does no harm, since the intake goes by
      // the time passed within a call.
      return start + c.per_upload * static_cast<int>(stats.created + stats.reused);
    };
    // Takes away a request left from earlier work, so the answer after the poll belongs to this
    // poll.
    host.take_redraw_request();
    cache.poll(context(), clock);
    EXPECT_EQ(host.take_redraw_request(), c.frame_asked) << c.name;
    // Two more calls take in what is left, at most two results in these cases, before the next
    // case begins.
    cache.poll(context(), clock);
    cache.poll(context(), clock);
  }
}

TEST_F(TextureCacheTest, AClockGoingBackwardsCountsAsNoTimePassed) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  // Each reading is a second earlier than the last. The negative difference must not end the call,
  // so all five pictures arrive at once.
  const auto clock = [&] { return now -= 1s; };
  for (int i = 0; i < 5; ++i) {
    const std::string path = "/p/" + std::to_string(i) + ".jpg";
    cache.request(path, 256, priority_visible);
    deliver(path, 256, image(4, 4));
  }
  cache.poll(context(), clock);
  EXPECT_EQ(cache.loaded_count(), 5u);
}

// ---------------------------------------------------------------------------------------------
// Still pictures and their budget

TEST_F(TextureCacheTest, AReducedPictureIsRefusedForTheNativeSize) {
  // Size 0 asks for the native resolution. A reduced picture cannot stand for it, so the result is
  // kept as a failure with a message and takes no memory.
  load("/p/raw.cr2", 0, image(160, 120, /*reduced=*/true));
  EXPECT_EQ(cache.failure_text("/p/raw.cr2", 0), "Native resolution unavailable");
  EXPECT_FALSE(cache.find("/p/raw.cr2", 0));
  EXPECT_EQ(cache.loaded_count(), 0u);
  // At a tier a reduced picture is what was asked for.
  load("/p/raw.cr2", 1600, image(160, 120, /*reduced=*/true));
  EXPECT_TRUE(cache.find("/p/raw.cr2", 1600));
}

TEST_F(TextureCacheTest, ExactlyTheWholeBudgetIsAcceptedAndFourBytesMoreRefused) {
  // These 16 KiB are what must go before the next picture, which needs the full 256 MiB: the limit
  // itself is still allowed.
  load("/p/small.jpg", 256, image(64, 64));
  load("/p/full.jpg", 0, image(8192, 8192));  // 268,435,456 bytes
  EXPECT_TRUE(cache.find("/p/full.jpg", 0));
  EXPECT_FALSE(cache.find("/p/small.jpg", 256)) << "everything else is evicted";
  EXPECT_EQ(cache.texture_bytes(), 268435456u);

  // 13,421,773 x 5 x 4 = 268,435,460 bytes.
  load("/p/over.jpg", 0, image(13421773, 5));
  EXPECT_EQ(cache.failure_text("/p/over.jpg", 0), "Image exceeds the display memory budget");
  EXPECT_TRUE(cache.find("/p/full.jpg", 0)) << "a refused picture evicts nothing";
}

TEST_F(TextureCacheTest, ANewPictureEvictsTheLeastRecentlyUsedUnprotectedOnesUntilItFits) {
  // 255 MiB in 85 pictures of 3 MiB, 1024 x 768, looked up in key order.
  for (int i = 0; i < 85; ++i) load(fmt::format("/p/{:03}.jpg", i), 1600, image(1024, 768));
  ASSERT_EQ(cache.texture_bytes(), 255 * mib);
  // 084 was on screen in the last frame but looked up before all the others: it stays, and the
  // least recently used of the rest goes.
  cache.clear_wanted();
  cache.request("/p/084.jpg", 1600, priority_visible);
  cache.request("/p/new.jpg", 1600, priority_visible);
  take_all();
  // Looking up from 083 down to 000 leaves 083 as the oldest after 084. As 084 was asked for in
  // this frame it is protected, and 083 goes in its place.
  for (int i = 83; i >= 0; --i) cache.find(fmt::format("/p/{:03}.jpg", i), 1600);
  deliver("/p/new.jpg", 1600, image(1024, 512));  // 2 MiB
  cache.poll(context());
  EXPECT_TRUE(cache.find("/p/084.jpg", 1600));
  EXPECT_FALSE(cache.find("/p/083.jpg", 1600));
  EXPECT_TRUE(cache.find("/p/082.jpg", 1600));
  EXPECT_TRUE(cache.find("/p/new.jpg", 1600));
  EXPECT_EQ(cache.texture_count(), 85u);
  // 255 + 2 would be 257 MiB. One eviction of 3 MiB is enough: 255 - 3 + 2 = 254.
  EXPECT_EQ(cache.texture_bytes(), 254 * mib);
}

// Pictures of 1 MiB under a budget of 8 MiB; `wanted` is what the last frame asked for.
class ProtectedPictures : public TextureCacheTest {
 protected:
  ProtectedPictures() { cache.set_texture_budget(8 * mib); }
  // 512 x 512 pixels of four bytes are exactly 1 MiB, so the height scales the size.
  static ImagePayload mebibytes(std::uint32_t count) { return image(512, 512 * count); }
  // Delivers one picture after a frame that asked for `wanted` and the picture itself.
  void arrive(std::string_view path, std::uint32_t size, ImagePayload payload,
              const std::vector<std::pair<std::string, std::uint32_t>>& wanted) {
    // The arriving key is added to the frame's wanted ones, because a result for a key that was
    // not asked for would be dropped before any budget check.
    auto keys = wanted;
    keys.emplace_back(path, size);
    frame_asking(keys);
    take_all();
    deliver(path, size, std::move(payload));
    cache.poll(context());
  }
};

TEST_F(ProtectedPictures, APictureThatFitsOnlyByEvictingProtectedOnesWaitsUntilOutOfView) {
  load("/p/a.jpg", 800, mebibytes(3));
  load("/p/b.jpg", 800, mebibytes(3));
  // Remembers the uploads so far, so that the refusal can be shown to have made no texture.
  const auto uploads = context().texture_stats().created;
  const std::vector<std::pair<std::string, std::uint32_t>> on_screen{{"/p/a.jpg", 800}, {"/p/b.jpg", 800}};
  // 3 + 3 + 3 MiB is more than 8, and both older pictures are protected, so the new one is marked
  // over budget.
  arrive("/p/c.jpg", 800, mebibytes(3), on_screen);
  EXPECT_TRUE(cache.is_over_budget("/p/c.jpg", 800));
  EXPECT_FALSE(cache.find("/p/c.jpg", 800));
  EXPECT_TRUE(cache.find("/p/a.jpg", 800));
  EXPECT_TRUE(cache.find("/p/b.jpg", 800));
  EXPECT_EQ(context().texture_stats().created, uploads) << "a refused picture costs the GPU nothing";
  EXPECT_FALSE(cache.failure_text("/p/c.jpg", 800)) << "no message for a picture over budget";

  // While all three stay on screen nothing is asked again: the steady state.
  frame_asking({{"/p/a.jpg", 800}, {"/p/b.jpg", 800}, {"/p/c.jpg", 800}});
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(cache.in_flight_count(), 0u);
  // Once it has been out of view for a frame it is asked again, and fits beside one of them.
  frame_asking({{"/p/a.jpg", 800}, {"/p/b.jpg", 800}});
  frame_asking({{"/p/a.jpg", 800}, {"/p/c.jpg", 800}});
  ASSERT_EQ(queued().size(), 1u);
  take_all();
  deliver("/p/c.jpg", 800, mebibytes(3));
  cache.poll(context());
  EXPECT_TRUE(cache.find("/p/c.jpg", 800));
  EXPECT_TRUE(cache.find("/p/a.jpg", 800));
  EXPECT_FALSE(cache.find("/p/b.jpg", 800)) << "not asked for in the last frame";
}

TEST_F(ProtectedPictures, AThumbnailMayTakeThePlaceOfAProtectedLargerPictureButNotOfAThumbnail) {
  load("/p/a.jpg", 256, mebibytes(1));
  load("/p/b.jpg", 800, mebibytes(3));
  load("/p/c.jpg", 800, mebibytes(3));
  // The frame looks them up in this order: c is the least recently used tier.
  const std::vector<std::pair<std::string, std::uint32_t>> on_screen{
      {"/p/a.jpg", 256}, {"/p/c.jpg", 800}, {"/p/b.jpg", 800}};
  // 1 + 3 + 3 MiB are held and 2 more make 9. A thumbnail may evict protected pictures of larger
  // sizes, so c, the least recently used of them, goes and leaves 6.
  arrive("/p/d.jpg", 256, mebibytes(2), on_screen);
  EXPECT_TRUE(cache.find("/p/d.jpg", 256)) << "every tile keeps at least its thumbnail";
  EXPECT_FALSE(cache.find("/p/c.jpg", 800));
  EXPECT_TRUE(cache.find("/p/b.jpg", 800));
  EXPECT_TRUE(cache.find("/p/a.jpg", 256));

  // Thumbnails do not push each other out: 1 + 2 MiB of them protected, 6 MiB more do not fit.
  arrive("/p/e.jpg", 256, mebibytes(6), {{"/p/a.jpg", 256}, {"/p/d.jpg", 256}});
  // Even without b the sum is 1 + 2 + 6 = 9 MiB, and the 3 MiB of protected thumbnails may not be
  // touched.
  EXPECT_TRUE(cache.is_over_budget("/p/e.jpg", 256));
  EXPECT_TRUE(cache.find("/p/a.jpg", 256));
  EXPECT_TRUE(cache.find("/p/d.jpg", 256));
  EXPECT_LE(cache.texture_bytes(), cache.texture_budget());
}

TEST_F(TextureCacheTest, AHeldTextureOutlivesItsEviction) {
  load("/p/a.jpg", 4096, image(6000, 6000));  // 137 MiB
  // The handle shares ownership. Eviction drops the cache's share and its bytes from the budget,
  // but the texture lives on while this copy does, hence two live textures below.
  const auto held = cache.find("/p/a.jpg", 4096);
  load("/p/b.jpg", 4096, image(6000, 6000));
  EXPECT_FALSE(cache.find("/p/a.jpg", 4096));
  EXPECT_EQ(context().texture_stats().live, 2u);
  EXPECT_EQ(still_width(held), 6000);
}

TEST_F(TextureCacheTest, APictureTheGpuCannotTakeBecomesAFailure) {
  // These are just 160,000 bytes, so it is the width that is refused and not the budget.
  load("/p/wide.png", 0, image(20000, 2));
  EXPECT_TRUE(cache.failure_text("/p/wide.png", 0));
  EXPECT_EQ(cache.texture_bytes(), 0u);
}

TEST_F(TextureCacheTest, PixelsThatDoNotMatchTheirSidesAreNotUploaded) {
  auto payload = image(16, 16);
  // 16 x 16 pixels need 1,024 bytes. Uploading by the sides alone would read past the 100 that are
  // left.
  payload.image.rgba.resize(100);
  load("/p/short.jpg", 256, std::move(payload));
  EXPECT_TRUE(cache.failure_text("/p/short.jpg", 256));
  EXPECT_EQ(context().texture_stats().live, 0u);
}

// ---------------------------------------------------------------------------------------------
// Animations and their budget

TEST_F(TextureCacheTest, AnAnimationIsUploadedWithItsCanvasAndStartTime) {
  toolkit::ScriptedFrame later;
  // Moves the host's time away from zero, so a start time that was never set would not pass.
  later.seconds = 2.5;
  host.run_frame(std::move(later));
  load("/p/a.gif", 0, animation_of(1000));
  const auto found = cache.find("/p/a.gif", 0);
  ASSERT_TRUE(found);
  const auto& animated = std::get<AnimatedTextureHandle>(*found);
  EXPECT_EQ(animated->frames.size(), 2u);
  EXPECT_EQ(animated->size.x, 40.0f);
  EXPECT_EQ(animated->size.y, 30.0f);
  EXPECT_DOUBLE_EQ(animated->start, context().input_time());
  // The budget is charged what the payload states, 1,000 bytes, and not the 32 bytes its two
  // frames hold.
  EXPECT_EQ(cache.animation_bytes(), 1000u);
  EXPECT_EQ(cache.loaded_count(), 1u);
  EXPECT_EQ(cache.animation_count(), 1u);
}

TEST_F(TextureCacheTest, AnAnimationThatCannotFitBesideTheWantedOnesWaitsUntilOutOfView) {
  load("/p/a.gif", 0, animation_of(75 * mib));
  load("/p/b.gif", 0, animation_of(75 * mib));
  // The last frame asked for a, b and the new one.
  cache.request("/p/a.gif", 0, priority_viewer);
  // Nothing has cleared the wanted keys since b was loaded, so b is still protected together with
  // a and c. That leaves nothing to evict for the new 100 MiB.
  cache.request("/p/c.gif", 0, priority_viewer);
  take_all();
  deliver("/p/c.gif", 0, animation_of(100 * mib));
  cache.poll(context());
  EXPECT_TRUE(cache.is_over_budget("/p/c.gif", 0));
  EXPECT_FALSE(cache.find("/p/c.gif", 0));
  EXPECT_EQ(cache.animation_bytes(), 150 * mib);
  EXPECT_FALSE(cache.failure_text("/p/c.gif", 0)) << "no message for an animation over budget";

  frame_asking({{"/p/a.gif", 0}, {"/p/b.gif", 0}, {"/p/c.gif", 0}});
  EXPECT_TRUE(queued().empty()) << "an over-budget key is not asked again while in view";
  // Leaving c out for one frame lifts its over-budget mark, so the frame after may queue it again.
  frame_asking({{"/p/a.gif", 0}, {"/p/b.gif", 0}});
  EXPECT_FALSE(cache.is_over_budget("/p/c.gif", 0));
  frame_asking({{"/p/c.gif", 0}});
  ASSERT_EQ(queued().size(), 1u);
  EXPECT_EQ(queued()[0].key, (TextureKey{"/p/c.gif", 0}));
}

TEST_F(TextureCacheTest, AnAnimationEvictsUnwantedAnimationsOldestFirst) {
  load("/p/a.gif", 0, animation_of(60 * mib));
  load("/p/b.gif", 0, animation_of(60 * mib));
  load("/p/c.gif", 0, animation_of(60 * mib));
  cache.find("/p/a.gif", 0);  // b is now the oldest
  // Drops the protection left over from loading c, which is then asked for again explicitly.
  // Neither a nor b is wanted, so their last use decides between them.
  cache.clear_wanted();
  cache.request("/p/c.gif", 0, priority_visible);  // asked for in the last frame: protected
  cache.request("/p/d.gif", 0, priority_visible);
  deliver("/p/d.gif", 0, animation_of(70 * mib));
  cache.poll(context());
  EXPECT_TRUE(cache.find("/p/a.gif", 0));
  EXPECT_FALSE(cache.find("/p/b.gif", 0));
  EXPECT_TRUE(cache.find("/p/c.gif", 0));
  EXPECT_TRUE(cache.find("/p/d.gif", 0));
  // 180 + 70 would be 250 MiB. Without b it is 190, which fits, so a is spared.
  EXPECT_EQ(cache.animation_bytes(), 190 * mib);
}

TEST_F(TextureCacheTest, ALargeAnimationEndsTheCallEvenWhenRefused) {
  cache.request("/p/huge.gif", 0, priority_viewer);
  cache.request("/p/a.jpg", 256, priority_visible);
  // Too large even for an empty cache. Its stated size ends the call all the same, so the small
  // picture behind it waits for the next one.
  deliver("/p/huge.gif", 0, animation_of(200 * mib));
  deliver("/p/a.jpg", 256, image(4, 4));
  cache.poll(context());
  EXPECT_TRUE(cache.is_over_budget("/p/huge.gif", 0));
  EXPECT_FALSE(cache.find("/p/a.jpg", 256));
  EXPECT_EQ(context().texture_stats().created, 0u) << "a refused animation makes no textures";
  cache.poll(context());
  EXPECT_TRUE(cache.find("/p/a.jpg", 256));
}

TEST_F(TextureCacheTest, CountersCountStillsAndAnimationsAndStartAgainWithAFolder) {
  load("/p/a.jpg", 256, image(4, 4));
  load("/p/b.gif", 320, animation_of(64));
  load("/p/c.gif", 320, animation_of(64));
  // Stills and animations are counted together here, while animation_count takes just the latter.
  EXPECT_EQ(cache.loaded_count(), 3u);
  EXPECT_EQ(cache.animation_count(), 2u);
  cache.reset_for_folder();
  EXPECT_EQ(cache.loaded_count(), 0u);
  EXPECT_EQ(cache.animation_count(), 0u);
  EXPECT_EQ(cache.texture_bytes(), 0u);
  EXPECT_EQ(cache.animation_bytes(), 0u);
  EXPECT_EQ(cache.texture_count() + cache.animation_entry_count(), 0u);
  EXPECT_EQ(cache.in_flight_count(), 0u);
}

// ---------------------------------------------------------------------------------------------
// File versions

// Another program wrote new bytes under the photo's name. Once the photo list has read their
// version, what was made from the old bytes is not shown for them: the key is loaded afresh,
// once, and the new picture is then reused.
TEST_F(TextureCacheTest, WhatWasMadeFromAnotherVersionOfTheFileIsLoadedAfresh) {
  // The fields are the length, the modification time and the status-change time, the times in
  // seconds and nanoseconds. A difference in any one of them makes another version.
  const catalog::FileVersion old_bytes{1000, {50, 0}, {50, 0}}, new_bytes{1200, {60, 0}, {60, 0}},
      touched{1000, {70, 0}, {70, 0}}, resized{900, {50, 0}, {50, 0}},
      // Rewritten with its length and its time put back, as a turn by the orientation tag does.
      rewritten{1000, {50, 0}, {70, 0}}, touched_finely{1000, {50, 1}, {50, 0}};
  enum class Made : std::uint8_t { still, animation, failure };
  struct Case {
    const char* what;
    Made made;
    // An empty version is treated differently on the two sides. If the list has not read the file,
    // what is loaded is kept, but a result that came without a version does not match once the
    // list has one.
    ListedVersion made_from;  // what the result came with
    ListedVersion listed;     // what the photo list says now
    bool reused;
  } cases[] = {
      {"still, unchanged", Made::still, old_bytes, old_bytes, true},
      {"still, the list has not read the file", Made::still, old_bytes, {}, true},
      {"still, new size and time", Made::still, old_bytes, new_bytes, false},
      {"still, new time only", Made::still, old_bytes, touched, false},
      {"still, new size only", Made::still, old_bytes, resized, false},
      {"still, new status-change time only", Made::still, old_bytes, rewritten, false},
      {"still, new time by a nanosecond", Made::still, old_bytes, touched_finely, false},
      {"still made while the file could not be read", Made::still, {}, old_bytes, false},
      {"animation, unchanged", Made::animation, old_bytes, old_bytes, true},
      {"animation, new bytes", Made::animation, old_bytes, new_bytes, false},
      {"failure, unchanged", Made::failure, old_bytes, old_bytes, true},
      {"failure, new bytes", Made::failure, old_bytes, new_bytes, false},
  };
  const std::string path = "/p/a.jpg";
  const std::uint32_t size = 1600;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so no picture, failure or request of the last one is left.
    cache.reset_for_folder();
    cache.request(path, size, priority_visible, c.made_from);
    take_all();
    if (c.made == Made::still) deliver(path, size, image(8, 6), cache.generation(), c.made_from);
    if (c.made == Made::animation) deliver(path, size, animation_of(64), cache.generation(), c.made_from);
    if (c.made == Made::failure) deliver(path, size, FailedPayload{"Cannot decode"}, cache.generation(), c.made_from);
    cache.poll(context());

    cache.clear_wanted();
    const auto found = cache.request(path, size, priority_visible, c.listed);
    if (c.reused) {
      EXPECT_TRUE(queued().empty()) << "loaded again although the file is the same";
      // A remembered failure is reused too: nothing is queued, but there is no texture to return.
      EXPECT_EQ(found.has_value(), c.made != Made::failure);
      if (c.made == Made::still) {
        EXPECT_EQ(still_width(found), 8);
      }
      if (c.made == Made::failure) {
        EXPECT_EQ(cache.failure_text(path, size, c.listed), "Cannot decode");
      }
      continue;
    }
    EXPECT_FALSE(found) << "the old picture is still shown";
    EXPECT_FALSE(cache.find(path, size, c.listed));
    EXPECT_FALSE(cache.failure_text(path, size, c.listed));
    // The request itself drops the outdated entry. Its memory is free before the new load arrives.
    EXPECT_EQ(cache.texture_bytes() + cache.animation_bytes(), 0u) << "the old picture still takes its memory";
    const auto requests = queued();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].listed, c.listed) << "the new load is not asked for the new version";
    EXPECT_TRUE(cache.is_in_flight(path, size));

    take_all();
    // The result carries the version that the list now states, so the next request finds a match
    // and the reloading ends after one round.
    deliver(path, size, image(12, 9), cache.generation(), c.listed);
    cache.poll(context());
    cache.clear_wanted();
    EXPECT_EQ(still_width(cache.request(path, size, priority_visible, c.listed)), 12);
    EXPECT_TRUE(queued().empty()) << "the new picture is loaded again and again";
  }
}

}  // namespace
