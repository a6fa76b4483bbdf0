#include "app/thumbnail_cache.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "image_fixtures.h"
#include "platform/fault.h"
#include "platform/process.h"
#include "support/ended_process.h"
#include "support/temp_folder.h"

namespace {

using fixtures::Bytes;
using thumbnail_cache::ThumbnailCache;
namespace fs = std::filesystem;
constexpr std::uint64_t header = thumbnail_cache::entry_header_bytes;

// The sides, then `fill` everywhere else: as long as an entry, but no valid one.
Bytes entry_bytes(std::uint32_t width, std::uint32_t height, std::uint8_t fill, std::size_t extra = 0) {
  Bytes bytes(header + std::size_t{width} * height * 4 + extra, fill);
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<std::uint8_t>(width >> (8 * i));
    bytes[4 + i] = static_cast<std::uint8_t>(height >> (8 * i));
  }
  return bytes;
}

decode::DecodedImage flat_picture(std::uint32_t width, std::uint32_t height, std::uint8_t fill) {
  return {Bytes(std::size_t{width} * height * 4, fill), width, height, true};
}

// The bytes the cache writes for `picture` under `entry`'s name.
Bytes valid_entry(const std::string& entry, const decode::DecodedImage& picture) {
  testing_support::TempFolder elsewhere;
  const std::string copy = elsewhere / fs::path(entry).filename().string();
  EXPECT_TRUE(thumbnail_cache::write_cache_file(copy, picture, copy));
  return fixtures::read_file(copy);
}

void set_age(const std::string& path, std::chrono::hours age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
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
  std::string cache_folder = folder / "cache/v3";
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
  EXPECT_EQ(fixtures::read_file(*entry), valid_entry(*entry, *decoded));
  EXPECT_EQ(cache.total_bytes(), header + 100 * 67 * 4);

  // What the entry holds is what comes back, marked reduced.
  ASSERT_TRUE(thumbnail_cache::write_cache_file(*entry, flat_picture(2, 3, 9), *entry));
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
  ASSERT_EQ(fs::file_size(*entry), header + 4096ULL * 4096 * 4);
  ASSERT_TRUE(thumbnail_cache::write_cache_file(*entry, flat_picture(4096, 4096, 200), *entry));
  auto read = cache.load_or_decode(path, 4096);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->width, 4096U);
  EXPECT_EQ(read->rgba[12345], 200);
}

// What one case finds after a first run cached two photos of the same sides at 64.
struct CachedPair {
  std::string photo, other;
  std::string entry, other_entry;
  std::string cache_folder;
  std::vector<std::string> leftovers;  // files the later run must remove
};

// Every entry that is not the photo's own whole picture is a miss in a later run: the
// photo's own pixels come back, decoded afresh, and the entry is written again as the
// cache writes it. A leftover temporary file of an ended store is removed.
TEST_F(DiskCache, EntriesThatAreNotThePhotosOwnAreMissesAndAreMadeAfresh) {
  auto alter_entry = [](std::function<void(Bytes&)> change) {
    return [change](CachedPair& pair) {
      Bytes bytes = fixtures::read_file(pair.entry);
      change(bytes);
      fixtures::write_file(pair.entry, bytes);
    };
  };
  auto set_u32 = [](Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  struct Case {
    const char* name;
    std::function<void(CachedPair&)> alter;
    std::uint32_t size = 64;  // asked in both runs
  };
  const Case cases[] = {
      {"header 4097 x 4096", alter_entry([&](Bytes& b) { set_u32(b, 0, 4097), set_u32(b, 4, 4096); })},
      {"one byte too long", alter_entry([](Bytes& b) { b.push_back(0); })},
      {"one byte short", alter_entry([](Bytes& b) { b.pop_back(); })},
      {"wider than the size",
       [](CachedPair& p) { fixtures::write_file(p.entry, valid_entry(p.entry, flat_picture(65, 10, 5))); }},
      {"zero width", alter_entry([&](Bytes& b) { set_u32(b, 0, 0); })},
      {"no header", [](CachedPair& p) { fixtures::write_file(p.entry, Bytes{1, 2, 3}); }},
      {"pixels damaged, the length kept", alter_entry([](Bytes& b) { b[b.size() / 2] ^= 0x40; })},
      {"width and height swapped", alter_entry([&](Bytes& b) { set_u32(b, 0, 43), set_u32(b, 4, 64); })},
      {"the key it carries damaged", alter_entry([](Bytes& b) { b[20] ^= 1; })},
      {"the checksum damaged", alter_entry([](Bytes& b) { b[header - 1] ^= 1; })},
      // 2^31 × 2^31 × 4 bytes of pixels is 2^64: a product that wraps would take the bare
      // header, with its own key and checksum, for a whole entry.
      {"sides of 2^31, asked at the largest size",
       [](CachedPair& p) {
         fixtures::write_file(p.entry, valid_entry(p.entry, decode::DecodedImage{{}, 1U << 31, 1U << 31, true}));
         ASSERT_EQ(fs::file_size(p.entry), header);
       },
       UINT32_MAX},
      {"entries swapped",
       [](CachedPair& p) {
         const Bytes first = fixtures::read_file(p.entry);
         fixtures::write_file(p.entry, fixtures::read_file(p.other_entry));
         fixtures::write_file(p.other_entry, first);
       }},
      // As a tool that turns a photo by its orientation tag and keeps the file's time does.
      {"photo edited in place, its size and last-write time kept",
       [](CachedPair& p) {
         struct stat before {};
         ASSERT_EQ(::stat(p.photo.c_str(), &before), 0);
         // Past the system's coarse clock tick, so the change gets a time of its own.
         std::this_thread::sleep_for(std::chrono::milliseconds(30));
         fixtures::write_file(p.photo, fixtures::jpeg(300, 200, fixtures::quadrant_painter(300, 200), 6));
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.photo.c_str(), times, 0), 0);
         struct stat after {};
         ASSERT_EQ(::stat(p.photo.c_str(), &after), 0);
         ASSERT_EQ(after.st_size, before.st_size);
         ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
         ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
         ASSERT_NE(std::pair(after.st_ctim.tv_sec, after.st_ctim.tv_nsec),
                   std::pair(before.st_ctim.tv_sec, before.st_ctim.tv_nsec));
       }},
      // A crash between the write and the rename: no entry, and the temporary files stay.
      {"leftover temporary files of ended stores",
       [](CachedPair& p) {
         fs::remove(p.entry);
         const std::string stem = p.entry.substr(0, p.entry.size() - 5);
         p.leftovers = {stem + fmt::format(".{}.tmp", testing_support::ended_process_id()),
                        stem + fmt::format(".{}.3.tmp", testing_support::ended_process_id()),
                        stem + fmt::format(".{}.tmp", platform::process_id())};
         for (const std::string& leftover : p.leftovers) fixtures::write_file(leftover, Bytes(5000, 'x'));
         // The id of a running process, but older than any store: the id was given again.
         set_age(p.leftovers[2], std::chrono::hours(2));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempFolder place;
    CachedPair pair;
    pair.photo = place / "a.jpg";
    pair.other = place / "b.jpg";
    pair.cache_folder = place / "cache/v3";
    fixtures::write_file(pair.photo, fixtures::jpeg(300, 200, fixtures::quadrant_painter(300, 200), 1));
    fixtures::write_file(pair.other, fixtures::jpeg(300, 200, [](std::uint32_t x, std::uint32_t y) {
                           return fixtures::Rgba{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 90};
                         }));
    {
      ThumbnailCache first(pair.cache_folder, thumbnail_cache::default_capacity);
      ASSERT_TRUE(first.load_or_decode(pair.photo, c.size));
      ASSERT_TRUE(first.load_or_decode(pair.other, c.size));
      pair.entry = *first.entry_path(pair.photo, c.size);
      pair.other_entry = *first.entry_path(pair.other, c.size);
    }
    c.alter(pair);
    if (::testing::Test::HasFatalFailure()) return;

    ThumbnailCache later(pair.cache_folder, thumbnail_cache::default_capacity);
    for (const std::string& photo : {pair.photo, pair.other}) {
      const auto own = decode::decode_image(photo, decode::DecodeMode::Thumbnail, c.size);
      ASSERT_TRUE(own);
      auto image = later.load_or_decode(photo, c.size);
      ASSERT_TRUE(image) << photo;
      EXPECT_EQ(image->width, own->width) << photo;
      EXPECT_EQ(image->height, own->height) << photo;
      EXPECT_TRUE(image->rgba == own->rgba) << photo << ": not its own pixels";
      const std::string entry = *later.entry_path(photo, c.size);
      EXPECT_TRUE(fixtures::read_file(entry) == valid_entry(entry, *own)) << photo << ": entry not made afresh";
      // Served from the entry now, exactly.
      auto again = later.load_or_decode(photo, c.size);
      ASSERT_TRUE(again);
      EXPECT_TRUE(again->rgba == own->rgba) << photo;
    }
    for (const std::string& leftover : pair.leftovers) EXPECT_FALSE(fs::exists(leftover)) << leftover;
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
  // Three listed entries of 448 bytes (10 × 10) fill the capacity exactly.
  fs::create_directories(cache_folder);
  const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(2);
  const std::string names[] = {std::string(64, 'b') + ".rgba", std::string(64, 'A') + ".rgba",
                               std::string(64, 'c') + ".rgba"};
  // Temporary names of the store's form that are no leftovers: one a running store may
  // still be writing, one a link (no store makes links).
  const std::string running_store = std::string(64, 'd') + fmt::format(".{}.tmp", platform::process_id());
  const std::string planted_link = std::string(64, 'f') + fmt::format(".{}.tmp", testing_support::ended_process_id());
  for (const std::string& name : names) {
    fixtures::write_file(cache_folder + "/" + name, entry_bytes(10, 10, 1));
    fs::last_write_time(cache_folder + "/" + name, stamp);
  }
  fixtures::write_file(cache_folder + "/notes.txt", Bytes(5000, 'x'));
  fixtures::write_file(cache_folder + "/" + running_store, Bytes(5000, 'x'));
  fixtures::write_file(cache_folder + "/" + std::string(64, 'd') + ".rgba.tmp", Bytes(5000, 'x'));
  fs::create_symlink(cache_folder + "/notes.txt", cache_folder + "/" + planted_link);
  fs::create_directories(cache_folder + "/" + std::string(64, 'e') + ".rgba");
  fs::last_write_time(cache_folder + "/" + names[2], stamp - std::chrono::hours(1));  // the oldest

  ThumbnailCache cache(cache_folder, 3 * 448);
  ASSERT_TRUE(cache.load_or_decode(photo("one.jpg", 10, 10), 10));
  EXPECT_FALSE(fs::exists(cache_folder + "/" + names[2]));  // oldest stamp goes first
  ASSERT_TRUE(cache.load_or_decode(photo("two.jpg", 10, 10), 10));
  EXPECT_FALSE(fs::exists(cache_folder + "/" + names[1]));  // equal stamps: "AAA…" before "bbb…"
  EXPECT_TRUE(fs::exists(cache_folder + "/" + names[0]));
  EXPECT_EQ(cache.total_bytes(), 3U * 448);
  EXPECT_TRUE(fs::exists(cache_folder + "/notes.txt"));
  EXPECT_TRUE(fs::exists(cache_folder + "/" + running_store));
  EXPECT_TRUE(fs::exists(cache_folder + "/" + std::string(64, 'd') + ".rgba.tmp"));
  EXPECT_TRUE(fs::is_symlink(cache_folder + "/" + planted_link));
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
  ThumbnailCache impossible(file + "/v3", thumbnail_cache::default_capacity);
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
  EXPECT_EQ(cache.total_bytes(), 448U + header + 64 * 43 * 4);
}

// Folders of an earlier format lose the cache's own files at the first store: entries and
// temporary files of ended stores; a folder left empty goes, anything else stays.
TEST_F(DiskCache, FirstStoreClearsEarlierFormatsOfTheirOwnFilesOnly) {
  const std::string only_entries = folder / "cache/v1";
  const std::string shared = folder / "cache/v2";
  fs::create_directories(only_entries);
  fs::create_directories(shared);
  const std::string entry = std::string(64, 'a') + ".rgba";
  const std::string leftover = std::string(64, 'b') + fmt::format(".{}.tmp", testing_support::ended_process_id());
  for (const std::string& retired : {only_entries, shared}) {
    fixtures::write_file(retired + "/" + entry, entry_bytes(10, 10, 1));
    fixtures::write_file(retired + "/" + leftover, Bytes(50, 'x'));
  }
  const std::string notes = folder.write("cache/v2/notes.txt");
  const std::string shaped_folder = shared + "/" + std::string(64, 'c') + ".rgba";
  fs::create_directories(shaped_folder);

  ThumbnailCache cache(cache_folder, thumbnail_cache::default_capacity, {only_entries, shared});
  const std::string path = photo("a.jpg");
  ASSERT_TRUE(cache.load_or_decode(path, 64));
  EXPECT_FALSE(fs::exists(only_entries));
  EXPECT_FALSE(fs::exists(shared + "/" + entry));
  EXPECT_FALSE(fs::exists(shared + "/" + leftover));
  EXPECT_TRUE(fs::exists(notes));
  EXPECT_TRUE(fs::is_directory(shaped_folder));
  EXPECT_EQ(cache.total_bytes(), header + 64 * 43 * 4) << "the earlier formats are not counted";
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
