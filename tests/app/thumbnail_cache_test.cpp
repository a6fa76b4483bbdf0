#include "app/thumbnail_cache.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <thread>

#include "image_fixtures.h"
#include "platform/fault.h"
#include "platform/process.h"
#include "support/temp_folder.h"

namespace {

using fixtures::Bytes;
using thumbnail_cache::ThumbnailCache;
namespace fs = std::filesystem;

Bytes entry_bytes(std::uint32_t width, std::uint32_t height, std::uint8_t fill, std::size_t extra = 0) {
  Bytes bytes(8 + std::size_t{width} * height * 4 + extra, fill);
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<std::uint8_t>(width >> (8 * i));
    bytes[4 + i] = static_cast<std::uint8_t>(height >> (8 * i));
  }
  return bytes;
}

class DiskCache : public ::testing::Test {
 protected:
  std::string photo(const std::string& name, std::uint32_t width = 300, std::uint32_t height = 200) {
    const std::string path = folder / name;
    fixtures::write_file(path, fixtures::jpeg(width, height, fixtures::quadrant_painter(width, height)));
    return path;
  }
  std::vector<std::string> cache_files() const {
    std::vector<std::string> names;
    if (!fs::exists(cache_folder)) return names;
    for (const auto& item : fs::directory_iterator(cache_folder)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  testing_support::TempFolder folder;
  std::string cache_folder = folder / "cache/v2";
};

TEST_F(DiskCache, SizeZeroIsDecodedWholeAndNeverCached) {
  ThumbnailCache cache(cache_folder, thumbnail_cache::default_capacity);
  auto image = cache.load_or_decode(photo("a.jpg"), 0);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 300U);
  EXPECT_FALSE(image->reduced);
  EXPECT_FALSE(fs::exists(cache_folder));
}

TEST_F(DiskCache, StoresAThumbnailAndServesItFromTheEntry) {
  ThumbnailCache cache(cache_folder, thumbnail_cache::default_capacity);
  const std::string path = photo("a.jpg");
  auto decoded = cache.load_or_decode(path, 100);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 100U);
  EXPECT_EQ(decoded->height, 67U);
  const auto entry = cache.entry_path(path, 100);
  ASSERT_TRUE(entry);
  EXPECT_EQ(fs::path(*entry).filename().string().size(), 69U);
  EXPECT_EQ(fixtures::read_file(*entry).size(), 8U + 100 * 67 * 4);
  EXPECT_EQ(cache.total_bytes(), 8U + 100 * 67 * 4);

  // What the entry holds is what comes back, marked reduced.
  fixtures::write_file(*entry, entry_bytes(2, 3, 9));
  auto cached = cache.load_or_decode(path, 100);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->width, 2U);
  EXPECT_EQ(cached->height, 3U);
  EXPECT_TRUE(cached->reduced);
  EXPECT_EQ(cached->rgba, Bytes(24, 9));
  EXPECT_NE(cache.entry_path(path, 101), entry);
}

TEST_F(DiskCache, LargestEntryIsStoredAndReadBack) {
  ThumbnailCache cache(cache_folder, thumbnail_cache::default_capacity);
  const std::string path = folder / "grey.jpg";
  fixtures::write_file(path, fixtures::grey_jpeg(4096, 4096));
  auto stored = cache.load_or_decode(path, 4096);
  ASSERT_TRUE(stored) << stored.error();
  const auto entry = cache.entry_path(path, 4096);
  ASSERT_EQ(fs::file_size(*entry), 8U + 4096ULL * 4096 * 4);
  fixtures::write_file(*entry, entry_bytes(4096, 4096, 200));
  auto read = cache.load_or_decode(path, 4096);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->width, 4096U);
  EXPECT_EQ(read->rgba[12345], 200);
}

TEST_F(DiskCache, InvalidEntriesAreMissesAndGetRewritten) {
  struct Case {
    const char* name;
    Bytes content;
  };
  Bytes claims_too_much = entry_bytes(1, 1, 5);
  claims_too_much[0] = 4097 & 0xFF;
  claims_too_much[1] = 4097 >> 8;
  claims_too_much[4] = 0;
  claims_too_much[5] = 16;  // 4097 × 4096
  Bytes short_one = entry_bytes(100, 67, 5);
  short_one.pop_back();
  const Case cases[] = {
      {"header 4097 x 4096", claims_too_much},
      {"one byte too long", entry_bytes(100, 67, 5, 1)},
      {"one byte short", short_one},
      {"wider than the size", entry_bytes(101, 10, 5)},
      {"zero width", entry_bytes(0, 10, 5)},
      {"no header", Bytes{1, 2, 3}},
  };
  ThumbnailCache cache(cache_folder, thumbnail_cache::default_capacity);
  const std::string path = photo("a.jpg");
  const auto entry = cache.entry_path(path, 100);
  fs::create_directories(cache_folder);
  for (const Case& c : cases) {
    fixtures::write_file(*entry, c.content);
    auto image = cache.load_or_decode(path, 100);
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(image->width, 100U) << c.name;
    EXPECT_NE(image->rgba[0], 5) << c.name;  // decoded, not read
    EXPECT_EQ(fs::file_size(*entry), 8U + 100 * 67 * 4) << c.name;
  }
}

TEST_F(DiskCache, TouchedPhotoGetsANewEntryAndTheOldOneStays) {
  ThumbnailCache cache(cache_folder, thumbnail_cache::default_capacity);
  const std::string path = photo("a.jpg");
  ASSERT_TRUE(cache.load_or_decode(path, 64));
  const auto before = cache.entry_path(path, 64);
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
  const auto after = cache.entry_path(path, 64);
  ASSERT_TRUE(after);
  EXPECT_NE(before, after);
  ASSERT_TRUE(cache.load_or_decode(path, 64));
  EXPECT_TRUE(fs::exists(*before));
  EXPECT_TRUE(fs::exists(*after));
  EXPECT_FALSE(cache.entry_path(folder / "missing.jpg", 64));
}

TEST_F(DiskCache, EvictsOldestFirstInNameOrderAndLeavesForeignFilesAlone) {
  // Three listed entries of 408 bytes (10 × 10) fill the capacity exactly.
  fs::create_directories(cache_folder);
  const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(2);
  const std::string names[] = {std::string(64, 'b') + ".rgba", std::string(64, 'A') + ".rgba",
                               std::string(64, 'c') + ".rgba"};
  for (const std::string& name : names) {
    fixtures::write_file(cache_folder + "/" + name, entry_bytes(10, 10, 1));
    fs::last_write_time(cache_folder + "/" + name, stamp);
  }
  fixtures::write_file(cache_folder + "/notes.txt", Bytes(5000, 'x'));
  fixtures::write_file(cache_folder + "/" + std::string(64, 'd') + ".77.tmp", Bytes(5000, 'x'));
  fs::create_directories(cache_folder + "/" + std::string(64, 'e') + ".rgba");
  fs::last_write_time(cache_folder + "/" + names[2], stamp - std::chrono::hours(1));  // the oldest

  ThumbnailCache cache(cache_folder, 3 * 408);
  ASSERT_TRUE(cache.load_or_decode(photo("one.jpg", 10, 10), 10));
  EXPECT_FALSE(fs::exists(cache_folder + "/" + names[2]));  // oldest stamp goes first
  ASSERT_TRUE(cache.load_or_decode(photo("two.jpg", 10, 10), 10));
  EXPECT_FALSE(fs::exists(cache_folder + "/" + names[1]));  // equal stamps: "AAA…" before "bbb…"
  EXPECT_TRUE(fs::exists(cache_folder + "/" + names[0]));
  EXPECT_EQ(cache.total_bytes(), 3U * 408);
  EXPECT_TRUE(fs::exists(cache_folder + "/notes.txt"));
  EXPECT_TRUE(fs::exists(cache_folder + "/" + std::string(64, 'd') + ".77.tmp"));
  EXPECT_TRUE(fs::is_directory(cache_folder + "/" + std::string(64, 'e') + ".rgba"));
}

TEST_F(DiskCache, ALinkPlantedAtTheTemporaryNameIsNotWrittenThrough) {
  ThumbnailCache cache(cache_folder, thumbnail_cache::default_capacity);
  const std::string path = photo("a.jpg");
  const std::string entry = *cache.entry_path(path, 64);
  const std::string planted = entry.substr(0, entry.size() - 5) + fmt::format(".{}.tmp", platform::process_id());
  const std::string victim = folder.write("victim", "keep me");
  fs::create_directories(cache_folder);
  fs::create_symlink(victim, planted);
  ASSERT_TRUE(cache.load_or_decode(path, 64));
  EXPECT_EQ(fixtures::read_file(victim), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  std::error_code removed;
  EXPECT_EQ(fs::read_symlink(planted, removed), victim);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry)));
  EXPECT_EQ(cache_files().size(), 2u) << "the entry and the planted link";
}

TEST_F(DiskCache, PicturesThatCannotBeStoredAreStillReturned) {
  // Larger than the whole capacity.
  ThumbnailCache small(cache_folder, 100);
  auto too_large = small.load_or_decode(photo("a.jpg"), 64);
  ASSERT_TRUE(too_large);
  EXPECT_EQ(too_large->width, 64U);
  EXPECT_TRUE(cache_files().empty());

  // A cache folder that cannot exist (below a file).
  const std::string file = folder.write("plain-file");
  ThumbnailCache impossible(file + "/v2", thumbnail_cache::default_capacity);
  auto decoded = impossible.load_or_decode(photo("b.jpg"), 64);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 64U);

  // A decode failure is the decoder's message, and nothing is stored.
  ThumbnailCache cache(cache_folder, thumbnail_cache::default_capacity);
  auto failed = cache.load_or_decode(folder.write("bad.jpg", "not a picture"), 64);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_TRUE(cache_files().empty());
}

TEST_F(DiskCache, PhotoChangedDuringItsDecodeStoresNothing) {
  ThumbnailCache cache(cache_folder, thumbnail_cache::default_capacity);
  const std::string path = photo("a.jpg");
  const auto before = cache.entry_path(path, 64);
  cache.set_after_decode_for_test([&](const std::string& decoded) {
    fixtures::write_file(decoded, fixtures::jpeg(30, 20, fixtures::quadrant_painter(30, 20)));
  });
  auto image = cache.load_or_decode(path, 64);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 64U);
  EXPECT_FALSE(fs::exists(*before));
  EXPECT_FALSE(fs::exists(*cache.entry_path(path, 64)));
  EXPECT_TRUE(cache_files().empty());
}

// A listing that keeps failing ends at its first error as if it could not start: the
// picture is shown, nothing is stored, and a later store lists the folder again.
TEST_F(DiskCache, ListingThatKeepsFailingStoresNothingAndIsTriedAgain) {
  fs::create_directories(cache_folder);
  fixtures::write_file(cache_folder + "/" + std::string(64, 'a') + ".rgba", entry_bytes(10, 10, 1));
  ThumbnailCache cache(cache_folder, thumbnail_cache::default_capacity);
  const std::string path = photo("a.jpg");
  // Armed after the decode, so only the store's listing reads meet it.
  cache.set_after_decode_for_test(
      [](const std::string&) { platform::fault::inject(platform::fault::Operation::read, 1 << 20, EIO); });
  auto image = cache.load_or_decode(path, 64);
  platform::fault::clear();
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 64U);
  EXPECT_FALSE(fs::exists(*cache.entry_path(path, 64)));
  EXPECT_EQ(cache.total_bytes(), 0U);

  cache.set_after_decode_for_test(nullptr);
  ASSERT_TRUE(cache.load_or_decode(path, 64));
  EXPECT_TRUE(fs::exists(*cache.entry_path(path, 64)));
  EXPECT_EQ(cache.total_bytes(), 408U + 8 + 64 * 43 * 4);
}

// Four loaders storing and reading the same and different entries, with evictions.
TEST_F(DiskCache, ThreadsStoringAndReadingAtOnceSeeOnlyWholeEntries) {
  std::vector<std::string> photos;
  std::vector<std::vector<std::uint8_t>> expected;
  for (int i = 0; i < 6; ++i) {
    photos.push_back(photo("p" + std::to_string(i) + ".jpg", 120 + 10 * i, 90));
    expected.push_back(decode::decode_image(photos.back(), decode::DecodeMode::Thumbnail, 64)->rgba);
  }
  // Room for about four entries, so stores evict while others read.
  ThumbnailCache cache(cache_folder, 4 * (8 + 64 * 64 * 4));
  std::atomic<int> wrong{0};
  std::vector<std::thread> loaders;
  for (int t = 0; t < 4; ++t) {
    loaders.emplace_back([&, t] {
      for (int round = 0; round < 30; ++round) {
        const std::size_t i = static_cast<std::size_t>(round * (t + 1) + t) % photos.size();
        auto image = cache.load_or_decode(photos[i], 64);
        if (!image || image->rgba != expected[i]) ++wrong;
      }
    });
  }
  for (auto& loader : loaders) loader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(cache.total_bytes(), cache.capacity());
}

}  // namespace
