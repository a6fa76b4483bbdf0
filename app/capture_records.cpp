// The capture record of a photo: EXIF time of its first file, else that file's
// last-write time, the displayed aspect of its representative file and the identity
// and version of each of its files. Reads files only; any thread.
#include "app/catalog.h"
#include "app/decode.h"
#include "app/engine.h"
#include "app/exif.h"
#include "app/file_version.h"

namespace engine {

CaptureRecord next_capture_record(const Photo& photo) {
  const std::string& first = photo.files.front();
  CaptureRecord record;
  // Identities before versions and contents: a file replaced after this look is not the file
  // looked at, so a keep never moves a file other than the one whose picture was made.
  record.identities.reserve(photo.files.size());
  for (const auto& file : photo.files) {
    auto identity = platform::file_identity(file);
    record.identities.push_back(identity ? std::optional(std::move(*identity)) : std::nullopt);
  }
  // Read before the contents, so that bytes written meanwhile make a newer version than these.
  record.versions.reserve(photo.files.size());
  for (const auto& file : photo.files) record.versions.push_back(catalog::file_version(file));
  record.exif_time = exif::capture_time(first);
  record.path = first;
  if (record.exif_time) {
    record.sort_time = *record.exif_time;
  } else if (const auto& version = record.versions.front()) {
    record.sort_time = seconds_since_1970(version->modified);
  }
  record.aspect = decode::probe_size(catalog::representative_file(photo, false)).value_or(1.5f);
  return record;
}

std::vector<CaptureRecord> collect_capture_records(const std::vector<Photo>& photos) {
  std::vector<CaptureRecord> records;
  records.reserve(photos.size());
  for (const auto& photo : photos) {
    if (photo.files.empty()) continue;
    records.push_back(next_capture_record(photo));
  }
  return records;
}

}  // namespace engine
