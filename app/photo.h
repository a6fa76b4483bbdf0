#pragma once
// Photo: one photo of the open folder, the unit the user keeps or rejects.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

  bool operator==(const Photo&) const = default;
};

}  // namespace catalog
