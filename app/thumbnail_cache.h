#pragma once
// The thumbnail disk cache: every decoded thumbnail kept as a raw RGBA file named by a
// digest of the photo's path, size, last-write time and the asked size, in one folder
// capped in bytes, the oldest-written entries removed first.
//
// Threads: the four texture loaders call load_or_decode at once. Entry names, entry
// reads and decoding take no lock; `mutex_` guards `index_` and is held for a whole
// store (folder creation, listing, deletions, the write and the rename). Nothing else
// is shared.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/decode.h"
#include "app/path_order.h"
#include "platform/error.h"
#include "platform/result.h"

namespace thumbnail_cache {

// 512 MiB.
inline constexpr std::uint64_t default_capacity = 536870912;
// The largest picture an entry may hold: 4096 × 4096 RGBA.
inline constexpr std::uint64_t largest_entry_pixels_bytes = 67108864;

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
  ThumbnailCache(std::string folder, std::uint64_t capacity);
  ThumbnailCache(const ThumbnailCache&) = delete;
  ThumbnailCache& operator=(const ThumbnailCache&) = delete;

  // The picture of `path` at `size`: size 0 is decoded whole and never cached; any other
  // size is read from a valid entry, else decoded (Thumbnail) and stored. Fails only with
  // the decoder's message; a store that fails is silent.
  quillmar::Result<decode::DecodedImage> load_or_decode(const std::string& path, std::uint32_t size);

  // The entry file for (path, size); nothing when the photo's canonical path or metadata
  // cannot be read or it was last written before 1970.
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

  const std::string folder_;
  const std::uint64_t capacity_;
  mutable std::mutex mutex_;
  CacheIndex index_;  // guarded by mutex_
  std::function<void(const std::string&)> after_decode_for_test_;
};

// Writes width, height and pixels to a new file "`temporary_stem`.tmp" (a fresh name
// beside it when that one is taken), then renames it over `entry`.
std::expected<void, platform::OsError> write_cache_file(const std::string& temporary_stem,
                                                        const decode::DecodedImage& picture,
                                                        const std::string& entry);

// The current system time as 100-ns ticks since 1601; the error is dropped.
std::uint64_t now_if_time_error(platform::OsError error);

}  // namespace thumbnail_cache
