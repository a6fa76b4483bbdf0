// Listing the open folder again after an undo or a changed file: what was read of a file that is
// still the one listed is taken over, so that only new and changed photos are read. Engine
// thread only.
#include <cassert>
#include <string_view>
#include <unordered_map>

#include "app/engine.h"
#include "app/file_version.h"
#include "app/same_file.h"

namespace engine {
namespace {

// The record of `photo` as `listed` holds it, when every file is still the file listed and at the
// version read: an edit that keeps the size and sets the last-write time back (a turn by the
// orientation tag) leaves the file the one listed, but not its version.
std::optional<CaptureRecord> record_as_listed(const Photo& listed, const Photo& photo) {
  if (listed.files != photo.files || listed.identities.size() != photo.files.size() ||
      listed.versions.size() != photo.files.size())
    return std::nullopt;
  CaptureRecord record;
  record.identities.reserve(photo.files.size());
  record.versions.reserve(photo.files.size());
  for (std::size_t i = 0; i < photo.files.size(); ++i) {
    // Identity and version from one look at the file.
    const auto now = platform::look_at_file(photo.files[i]);
    if (!now || !listed.identities[i] || !is_listed_file(*listed.identities[i], now->identity)) return std::nullopt;
    const catalog::FileVersion version = catalog::version_of(now->metadata);
    if (listed.versions[i] != version) return std::nullopt;
    record.identities.push_back(now->identity);
    record.versions.push_back(version);
  }
  record.exif_time = listed.capture_time;
  record.path = photo.files.front();
  record.sort_time = listed.capture_time ? *listed.capture_time : seconds_since_1970(listed.versions.front()->modified);
  record.aspect = listed.aspect;
  return record;
}

}  // namespace

quillmar::Result<void> Engine::list_again() {
  assert(folder && "only the open folder is listed again");
  std::vector<Photo> listed = std::move(photos);
  // A copy: the opening replaces the folder it is given.
  if (auto reopened = open_folder(std::string(*folder)); !reopened) {
    photos = std::move(listed);
    return reopened;
  }
  // One folder's canonical paths: equal paths are equal texts.
  std::unordered_map<std::string_view, const Photo*> by_first_file;
  by_first_file.reserve(listed.size());
  for (const Photo& photo : listed) by_first_file.emplace(photo.files.front(), &photo);

  std::vector<CaptureRecord> records;
  records.reserve(photos.size());
  std::vector<Photo> to_read;
  for (const Photo& photo : photos) {
    const auto found = by_first_file.find(photo.files.front());
    std::optional<CaptureRecord> kept =
        found == by_first_file.end() ? std::nullopt : record_as_listed(*found->second, photo);
    if (kept) {
      records.push_back(std::move(*kept));
    } else {
      to_read.push_back(photo);
    }
  }
  for (auto& record : collect_records(to_read)) records.push_back(std::move(record));
  apply_capture_times(std::move(records));
  return {};
}

}  // namespace engine
