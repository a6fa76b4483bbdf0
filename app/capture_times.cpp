// Capture-time order: merges capture records into the engine's photo list and
// sorts it oldest first. Engine thread only; touches no file.
#include <algorithm>
#include <limits>
#include <map>
#include <numeric>

#include "app/engine.h"

namespace engine {

std::int64_t seconds_since_1970(platform::FileTime time) {
  // Read as a signed FILETIME: a time so far ahead that its top bit is set counts as no time.
  const std::uint64_t ticks = platform::filetime_ticks(time);
  if (ticks < platform::filetime_ticks_at_1970 || ticks > std::uint64_t{std::numeric_limits<std::int64_t>::max()})
    return 0;
  return static_cast<std::int64_t>((ticks - platform::filetime_ticks_at_1970) / platform::filetime_ticks_per_second);
}

void Engine::apply_capture_times(std::vector<CaptureRecord> records) {
  // When two records carry one path, the later one in the answer wins.
  std::map<std::string, CaptureRecord, PathLess> by_path;
  // Records come in path order as a rule: each is then placed at the end without a search.
  for (auto& record : records) {
    std::string key = record.path;
    by_path.insert_or_assign(by_path.end(), std::move(key), std::move(record));
  }

  struct SortKey {
    std::int64_t sort_time;
    std::string path;
    std::size_t index;
  };
  std::vector<SortKey> keys;
  keys.reserve(photos.size());
  for (std::size_t i = 0; i < photos.size(); ++i) {
    Photo& photo = photos[i];
    const auto found = by_path.find(photo.files.front());
    std::int64_t sort_time = 0;
    if (found != by_path.end()) {
      photo.capture_time = found->second.exif_time;
      photo.aspect = found->second.aspect;
      // A record made from another listing of the photo's files would name other files.
      if (found->second.versions.size() == photo.files.size()) photo.versions = std::move(found->second.versions);
      if (found->second.identities.size() == photo.files.size())
        photo.identities = std::move(found->second.identities);
      sort_time = found->second.sort_time;
    }
    keys.push_back(SortKey{sort_time, photo.files.front(), i});
  }
  if (photos.size() < 2) return;

  // The former index makes every key unique, so the order is fully determined.
  const auto earlier = [](const SortKey& a, const SortKey& b) {
    if (a.sort_time != b.sort_time) return a.sort_time < b.sort_time;
    if (const auto order = catalog::compare_paths(a.path, b.path); order != 0) return order < 0;
    return a.index < b.index;
  };
  // Photos named in the order they were taken come from the scan in that order already.
  if (std::is_sorted(keys.begin(), keys.end(), earlier)) return;
  std::sort(keys.begin(), keys.end(), earlier);
  std::vector<Photo> sorted;
  sorted.reserve(photos.size());
  for (const auto& key : keys) sorted.push_back(std::move(photos[key.index]));
  photos = std::move(sorted);
}

}  // namespace engine
