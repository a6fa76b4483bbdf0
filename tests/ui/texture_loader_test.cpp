// The loader threads for real: the shared queue and its tokens, a folder switch while loads run,
// the three ways a loader ends, and real JPEG, PNG, GIF and camera RAW files through the routes.
// These tests run under ThreadSanitizer too (tests/threaded-tests.txt).
#include "ui/textures.h"

#include "app/file_version.h"
#include "app/image_fixtures.h"
#include "support/samples.h"
#include "support/temp_folder.h"
#include "toolkit/null_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace textures;
using namespace std::chrono_literals;

struct IdleApp final : toolkit::App {
  void update(toolkit::Context&, const toolkit::FrameInfo&) override {}
};

ImagePayload tiny_image() {
  decode::DecodedImage picture;
  picture.width = 2;
  picture.height = 2;
  picture.rgba.assign(16, 0xff);
  return ImagePayload{std::move(picture)};
}

// What the stand-in routes saw, shared with the loader threads.
struct RouteLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<TextureKey> started;  // guarded by mutex
  bool gate_open = true;            // guarded by mutex; while false a route waits

  void enter(const TextureKey& key) {
    std::unique_lock lock(mutex);
    started.push_back(key);
    changed.notify_all();
    changed.wait(lock, [&] { return gate_open; });
  }
  void open_gate() {
    std::lock_guard lock(mutex);
    gate_open = true;
    changed.notify_all();
  }
  bool wait_for_starts(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return started.size() >= count; });
  }
  std::size_t starts_of(const TextureKey& key) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(started.begin(), started.end(), key));
  }
  std::size_t start_count() {
    std::lock_guard lock(mutex);
    return started.size();
  }
};

class TextureLoaders : public ::testing::Test {
 protected:
  TextureLoaders() {
    auto [results, receiver] = make_result_channel();
    sender.emplace(std::move(results));
    cache.emplace(std::move(receiver), shared);
    cache->reset_for_folder();
  }
  ~TextureLoaders() override {
    cache.reset();
    for (auto& thread : threads) thread.join();
  }

  // Loaders whose payload comes from `route`; the test's own sending end is let go afterwards.
  void start_loaders(std::size_t count, LoadRoute route) {
    for (std::size_t i = 0; i < count; ++i) {
      threads.emplace_back([results = *sender, state = shared, redraw = host.context().redraw_requester(), route,
                            ended = ended] {
        run_loader(results, state, redraw, route);
        ++*ended;
      });
    }
    sender.reset();
  }
  void start_real_loaders(std::shared_ptr<thumbnail_cache::ThumbnailCache> disk_cache) {
    for (std::size_t i = 0; i < loader_thread_count; ++i) {
      threads.emplace_back([results = *sender, state = shared, disk_cache, redraw = host.context().redraw_requester(),
                            ended = ended] {
        loader_worker_main(results, state, disk_cache, redraw);
        ++*ended;
      });
    }
    sender.reset();
  }
  LoadRoute logged_route(std::shared_ptr<RouteLog> log) {
    return [log](const TextureKey& key) -> LoadedPayload {
      log->enter(key);
      return tiny_image();
    };
  }

  // Takes results in, frame after frame, until nothing is in flight.
  bool poll_until_idle() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      cache->poll(host.context());
      if (cache->in_flight_count() == 0) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  bool wait_until_loaders_ended(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (*ended == count) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  std::size_t queued() {
    std::lock_guard lock(shared->mutex);
    return shared->queue.size();
  }

  toolkit::NullHost host{{}, [](toolkit::CreationContext&) { return std::make_unique<IdleApp>(); }};
  std::shared_ptr<LoaderShared> shared = std::make_shared<LoaderShared>();
  std::shared_ptr<std::atomic<std::size_t>> ended = std::make_shared<std::atomic<std::size_t>>(0);
  std::optional<ResultSender> sender;
  std::vector<std::thread> threads;  // joined after the cache has gone
  std::optional<TextureCache> cache;
};

TEST_F(TextureLoaders, RealFilesComeThroughTheRoutesOfTheirSizes) {
  testing_support::TempFolder folder;
  const std::string jpeg = testing_support::sample_file("sample.jpg");
  const std::string png = testing_support::sample_file("sample.png");
  const std::string raw = testing_support::sample_file("IMG_5952.CR2");
  const std::string animated = testing_support::sample_file("animated.gif");
  const std::string still_gif = folder / "one-frame.gif";
  fixtures::write_file(still_gif, fixtures::gif_frames(30, 20, 1));
  const std::string broken = folder.write("broken.jpg", "not a picture");
  auto disk_cache = std::make_shared<thumbnail_cache::ThumbnailCache>(folder / "cache", thumbnail_cache::default_capacity);
  start_real_loaders(disk_cache);

  const std::pair<std::string, std::uint32_t> asked[] = {
      {jpeg, 256}, {png, 1600}, {raw, 256}, {animated, 0}, {animated, 320}, {still_gif, 0}, {broken, 256}};
  for (const auto& [path, size] : asked) cache->request(path, size, priority_visible);
  ASSERT_TRUE(poll_until_idle());

  for (const auto& [path, size] : {asked[0], asked[1], asked[2], asked[5]}) {
    const auto found = cache->find(path, size);
    ASSERT_TRUE(found) << path << " at " << size << ": " << cache->failure_text(path, size).value_or("");
    EXPECT_TRUE(std::holds_alternative<toolkit::TextureHandle>(*found)) << path;
  }
  EXPECT_EQ(std::get<toolkit::TextureHandle>(*cache->find(jpeg, 256))->width(), 23);
  const auto raw_thumbnail = std::get<toolkit::TextureHandle>(*cache->find(raw, 256));
  EXPECT_EQ(std::max(raw_thumbnail->width(), raw_thumbnail->height()), 256);

  const auto native = cache->find(animated, 0);
  ASSERT_TRUE(native);
  const auto& whole = std::get<AnimatedTextureHandle>(*native);
  EXPECT_EQ(whole->frames.size(), 10u);
  EXPECT_EQ(whole->size.x, 320.0f);
  EXPECT_EQ(whole->frames[0]->width(), 320);
  const auto tier = cache->find(animated, 320);
  ASSERT_TRUE(tier);
  EXPECT_EQ(std::get<AnimatedTextureHandle>(*tier)->frames.size(), 10u);
  EXPECT_EQ(cache->animation_count(), 2u);

  EXPECT_TRUE(cache->failure_text(broken, 256));
  EXPECT_TRUE(host.take_redraw_request()) << "each result asks for a frame";

  // The thumbnail came from, and went into, the disk cache; the animated tier did not.
  const auto entry = disk_cache->entry_path(jpeg, 256);
  ASSERT_TRUE(entry);
  EXPECT_TRUE(std::filesystem::exists(*entry));
  const auto animated_entry = disk_cache->entry_path(animated, 320);
  ASSERT_TRUE(animated_entry);
  EXPECT_FALSE(std::filesystem::exists(*animated_entry));

  cache.reset();
  EXPECT_TRUE(wait_until_loaders_ended(loader_thread_count));
}

// What the viewer and the grid show for a photo that was deleted, or replaced by a FIFO or a
// folder, at every route: the file and the cause, never a missing codec, and no loader waits.
TEST_F(TextureLoaders, UnreadablePhotosFailAtOnceWithTheirPathAtEveryRoute) {
  testing_support::TempFolder folder;
  auto disk_cache = std::make_shared<thumbnail_cache::ThumbnailCache>(folder / "cache", thumbnail_cache::default_capacity);
  start_real_loaders(disk_cache);
  const std::pair<const char*, const char*> entries[] = {
      {"fifo", "not a regular file"},
      {"missing", "No such file or directory (os error 2)"},
      {"folder", "Is a directory (os error 21)"},
  };
  std::vector<std::pair<std::string, const char*>> photos;
  std::vector<std::string> fifos;
  for (const char* extension : {"jpg", "png", "gif", "bmp", "tif", "webp", "cr2", "heic", "avif"}) {
    for (const auto& [what, cause] : entries) {
      const std::string path = folder / (std::string(what) + "." + extension);
      if (what == std::string("fifo")) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        fifos.push_back(path);
      } else if (what == std::string("folder")) {
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
      }
      photos.emplace_back(path, cause);
    }
  }
  constexpr std::uint32_t sizes[] = {thumbnail_size, native_size, 1600};
  for (const auto& [path, cause] : photos) {
    for (const std::uint32_t size : sizes) cache->request(path, size, priority_visible);
  }
  if (!poll_until_idle()) {
    ADD_FAILURE() << "a loader waits on a FIFO";
    // Each writer that comes and goes lets one waiting open through.
    while (!poll_until_idle()) {
      for (const std::string& fifo : fifos) {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
      }
    }
  }
  for (const auto& [path, cause] : photos) {
    for (const std::uint32_t size : sizes) {
      EXPECT_EQ(cache->failure_text(path, size).value_or("no failure"), "Cannot read " + path + ": " + cause)
          << "at " << size;
    }
  }
}

// Another program writes new bytes under a photo's name. A picture loaded before the photo list
// read the file carries the version its loader read, so an unchanged file is not loaded again
// once the list has it. When the list reads new bytes the picture is made again from the file,
// once, and kept until the list reads the file once more.
TEST_F(TextureLoaders, APictureIsMadeAgainOnceTheListReadsNewBytesUnderItsName) {
  testing_support::TempFolder folder;
  auto disk_cache = std::make_shared<thumbnail_cache::ThumbnailCache>(folder / "cache", thumbnail_cache::default_capacity);
  start_real_loaders(disk_cache);
  const std::string photo = folder / "a.jpg";
  const auto write_photo = [&](std::uint32_t width, std::int64_t seconds) {
    fixtures::write_file(photo, fixtures::grey_jpeg(width, 40));
    std::filesystem::last_write_time(photo, std::filesystem::file_time_type::clock::from_sys(
                                                std::chrono::sys_seconds(std::chrono::seconds(seconds))));
    return catalog::file_version(photo);
  };
  const auto shown_width = [&](const ListedVersion& listed) {
    cache->request(photo, thumbnail_size, priority_visible, listed);
    EXPECT_TRUE(poll_until_idle());
    const auto found = cache->find(photo, thumbnail_size, listed);
    return found ? std::get<toolkit::TextureHandle>(*found)->width() : 0;
  };

  const ListedVersion first = write_photo(60, 1'700'000'000);
  ASSERT_TRUE(first);
  EXPECT_EQ(shown_width(std::nullopt), 60);
  const std::uint64_t loads = cache->loaded_count();
  EXPECT_EQ(shown_width(first), 60);
  EXPECT_EQ(cache->loaded_count(), loads) << "loaded again for the bytes it was made from";

  const ListedVersion second = write_photo(90, 1'700'000'100);
  EXPECT_EQ(shown_width(first), 60) << "the file was looked at again before the list read it";
  // Written over once more before the load: the picture shows the newest bytes and counts as made
  // for the version listed.
  write_photo(120, 1'700'000'200);
  EXPECT_EQ(shown_width(second), 120);
  EXPECT_EQ(shown_width(second), 120);
  EXPECT_EQ(cache->loaded_count(), loads + 1) << "loaded again while the file differs from its listing";
}

TEST_F(TextureLoaders, StartedLoaderThreadsEndOnceTheCacheIsGone) {
  testing_support::TempFolder folder;
  auto disk_cache = std::make_shared<thumbnail_cache::ThumbnailCache>(folder / "cache", thumbnail_cache::default_capacity);
  ASSERT_TRUE(start_loader_threads(std::move(*sender), shared, disk_cache, host.context().redraw_requester()));
  sender.reset();
  const std::string jpeg = testing_support::sample_file("sample.jpg");
  cache->request(jpeg, 256, priority_visible);
  ASSERT_TRUE(poll_until_idle());
  EXPECT_TRUE(cache->find(jpeg, 256));

  // The detached threads let go of the shared state and the disk cache as they end.
  cache.reset();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while ((shared.use_count() > 1 || disk_cache.use_count() > 1) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(shared.use_count(), 1);
  EXPECT_EQ(disk_cache.use_count(), 1);
}

TEST_F(TextureLoaders, OnlyTheRequestWhoseTokenIsNewestRuns) {
  auto log = std::make_shared<RouteLog>();
  const TextureKey key{"/p/a.jpg", 256};
  // Asked, withdrawn by a frame that did not want it, asked again: two requests in the heap.
  cache->request(key.path, key.size, priority_visible);
  cache->clear_wanted();
  cache->withdraw_unwanted();
  cache->request(key.path, key.size, priority_prefetch);
  cache->request("/p/b.jpg", 256, priority_prefetch);
  ASSERT_EQ(queued(), 3u);

  start_loaders(1, logged_route(log));
  ASSERT_TRUE(poll_until_idle());
  EXPECT_EQ(log->starts_of(key), 1u);
  EXPECT_EQ(log->start_count(), 2u);
  EXPECT_TRUE(cache->find(key.path, key.size));
  EXPECT_EQ(cache->loaded_count(), 2u);
}

TEST_F(TextureLoaders, AFolderSwitchDropsQueuedRequestsAndTheLateResult) {
  auto log = std::make_shared<RouteLog>();
  log->gate_open = false;
  start_loaders(1, logged_route(log));
  cache->request("/old/a.jpg", 256, priority_visible);
  ASSERT_TRUE(log->wait_for_starts(1));  // the loader holds a.jpg
  cache->request("/old/b.jpg", 256, priority_visible);

  cache->reset_for_folder();
  EXPECT_EQ(queued(), 0u);
  cache->request("/new/c.jpg", 256, priority_visible);
  log->open_gate();
  ASSERT_TRUE(poll_until_idle());

  EXPECT_TRUE(cache->find("/new/c.jpg", 256));
  EXPECT_FALSE(cache->find("/old/a.jpg", 256)) << "the old folder's result was taken in";
  EXPECT_EQ(log->starts_of(TextureKey{"/old/b.jpg", 256}), 0u) << "a request of the old folder ran";
  EXPECT_EQ(cache->loaded_count(), 1u);
}

TEST_F(TextureLoaders, ALoaderBlockedOnAFullChannelEndsWhenTheCacheGoes) {
  auto log = std::make_shared<RouteLog>();
  start_loaders(1, logged_route(log));
  // Nothing is taken in: eight results fill the channel and the ninth send blocks.
  for (int i = 0; i < 12; ++i) cache->request("/p/" + std::to_string(i) + ".jpg", 256, priority_visible);
  ASSERT_TRUE(log->wait_for_starts(9));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(log->start_count(), 9u) << "the loader went on past a full channel";

  cache.reset();
  EXPECT_TRUE(wait_until_loaders_ended(1));
  EXPECT_EQ(log->start_count(), 9u);
}

TEST_F(TextureLoaders, IdleLoadersEndAtTeardownAndBusyOnesAfterTheirLoad) {
  auto log = std::make_shared<RouteLog>();
  log->gate_open = false;
  start_loaders(4, logged_route(log));
  cache->request("/p/busy.jpg", 256, priority_visible);
  ASSERT_TRUE(log->wait_for_starts(1));

  cache.reset();
  EXPECT_TRUE(wait_until_loaders_ended(3)) << "idle loaders were not woken";
  log->open_gate();
  EXPECT_TRUE(wait_until_loaders_ended(4));
}

TEST_F(TextureLoaders, AnUnexpectedErrorInALoadBecomesAFailureAndTheLoaderGoesOn) {
  start_loaders(1, [](const TextureKey& key) -> LoadedPayload {
    if (key.path == "/p/a.jpg") throw std::runtime_error("out of memory");
    return tiny_image();
  });
  cache->request("/p/a.jpg", 256, priority_visible);
  cache->request("/p/b.jpg", 256, priority_visible);
  ASSERT_TRUE(poll_until_idle());
  EXPECT_EQ(cache->failure_text("/p/a.jpg", 256), "Cannot load /p/a.jpg: out of memory");
  EXPECT_TRUE(cache->find("/p/b.jpg", 256));
}

}  // namespace
