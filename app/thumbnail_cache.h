#pragma once
// The thumbnail disk cache: every decoded thumbnail kept as a raw RGBA file named by a
// digest of the photo's path, its file's version (file_version.h) and the asked size, in
// one folder capped in bytes, the oldest-written entries removed first. An entry
// carries the digest it is named by and a checksum, so a file that is not its own whole
// picture is a miss. The first store of a run lists the folder and removes the temporary
// files of stores that ended before their rename (a crash), so none outlives the cap.
//
// Threads: the four texture loaders call load_or_decode at once. Entry names, entry
// reads and decoding take no lock; `mutex_` guards `index_` and `retired_cleared_` and is
// held for a whole store (folder creation, listing, deletions, the write and the rename).
// Nothing else is shared.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/decode.h"
#include "app/path_order.h"
#include "platform/error.h"
#include "platform/result.h"

namespace thumbnail_cache {

// 512 MiB.
inline constexpr std::uint64_t default_capacity = 536870912;
// The largest picture an entry may hold: 4096 × 4096 RGBA.
inline constexpr std::uint64_t largest_entry_pixels_bytes = 67108864;

// An entry file, all numbers little-endian:
//   0  width, 4 bytes          4  height, 4 bytes
//   8  the SHA-256 key digest its name spells, 32 bytes
//   40 checksum of bytes 0..39 and the pixels, 8 bytes
//   48 width × height RGBA pixels, rows top to bottom
inline constexpr std::uint64_t entry_header_bytes = 48;

struct CacheEntry {
  std::uint64_t stamp = 0;  // last-write time, 100-ns ticks since 1601
  std::uint64_t bytes = 0;
};

struct PathLess {
  bool operator()(const std::string& a, const std::string& b) const { return catalog::path_less(a, b); }
};

struct CacheIndex {
  bool loaded = false;  // the folder has been listed
  std::map<std::string, CacheEntry, PathLess> entries;
  std::uint64_t total_bytes = 0;
};

class ThumbnailCache {
 public:
  // `retired_folders`: folders of earlier entry formats; the first store of the run removes
  // the entries and leftover temporary files in them, then each folder once it is empty.
  ThumbnailCache(std::string folder, std::uint64_t capacity, std::vector<std::string> retired_folders = {});
  ThumbnailCache(const ThumbnailCache&) = delete;
  ThumbnailCache& operator=(const ThumbnailCache&) = delete;

  // The picture of `path` at `size`: size 0 is decoded whole and never cached; any other
  // size is read from a valid entry, else decoded (Thumbnail) and stored. Fails only with
  // the decoder's message; a store that fails is silent.
  quillmar::Result<decode::DecodedImage> load_or_decode(const std::string& path, std::uint32_t size);

  // The entry file for (path, size); nothing when the photo's canonical path or metadata
  // cannot be read or it was last written or changed before 1970.
  std::optional<std::string> entry_path(const std::string& path, std::uint32_t size) const;

  const std::string& folder() const { return folder_; }
  std::uint64_t capacity() const { return capacity_; }
  // The indexed bytes (0 until the first store).
  std::uint64_t total_bytes() const;

  // Test seam: runs between the decode and the store's second look at the photo.
  void set_after_decode_for_test(std::function<void(const std::string& path)> hook) {
    after_decode_for_test_ = std::move(hook);
  }

 private:
  void store(const std::string& entry, const decode::DecodedImage& image);
  bool load_index();  // mutex_ held
  void clear_retired_folders();  // mutex_ held

  const std::string folder_;
  const std::uint64_t capacity_;
  const std::vector<std::string> retired_folders_;
  mutable std::mutex mutex_;
  CacheIndex index_;  // guarded by mutex_
  bool retired_cleared_ = false;  // guarded by mutex_
  std::function<void(const std::string&)> after_decode_for_test_;
};

// Writes the entry for `picture` (the key digest is the one `entry`'s name spells) to a new
// file "`temporary_stem`.tmp" (a fresh name beside it when that one is taken), then renames
// it over `entry`. EINVAL when `entry` is not named as an entry.
std::expected<void, platform::OsError> write_cache_file(const std::string& temporary_stem,
                                                        const decode::DecodedImage& picture,
                                                        const std::string& entry);

// The current system time as 100-ns ticks since 1601; the error is dropped.
std::uint64_t now_if_time_error(platform::OsError error);

}  // namespace thumbnail_cache
