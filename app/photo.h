#pragma once
// Photo: one photo of the open folder, the unit the user keeps or rejects.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace catalog {

// A file's size and last-write time at one reading. Other bytes written under the same name
// give another version, so that a picture made from the old bytes is not shown for the new.
struct FileVersion {
  std::uint64_t bytes = 0;
  std::uint64_t modified = 0;  // FILETIME ticks, compared only for order and equality

  auto operator<=>(const FileVersion&) const = default;
};

struct Photo {
  // EXIF date-time of the first file read as UTC, seconds since 1970; none until
  // capture times are merged, and none without a usable EXIF time.
  std::optional<std::int64_t> capture_time;
  // In path order; never empty.
  std::vector<std::string> files;
  // The engine's handle, stable for the run per first-file path; the scan writes positions.
  std::uint64_t id = 0;
  // Width / height of the representative file (RAW not preferred) as displayed.
  float aspect = 1.5f;
  // One per file, in the order of `files`, as the capture-time step read them (nothing for a
  // file it could not read); empty until that step has run for this listing.
  std::vector<std::optional<FileVersion>> versions = {};

  bool operator==(const Photo&) const = default;
};

}  // namespace catalog
