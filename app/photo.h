#pragma once
// Photo: one photo of the open folder, the unit the user keeps or rejects.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/file_version.h"
#include "platform/files.h"

namespace catalog {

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
  // file it could not read); empty until that step has run for this listing. A picture made
  // from another version of a file is not shown for this one.
  std::vector<std::optional<FileVersion>> versions = {};
  // One per file as `versions`, read by the same step just before them: what a keep or reject
  // compares before it moves the file, so that it never moves another file of the same name.
  std::vector<std::optional<platform::FileIdentity>> identities = {};

  bool operator==(const Photo&) const = default;
};

}  // namespace catalog
