#pragma once
// EXIF reading: orientation and capture time of TIFF, JPEG, PNG, HEIF and WebP files.
// Every function may be called from any thread at the same time and never fails:
// an unreadable file or a malformed block reads as "no EXIF data".
#include <cstdint>
#include <optional>
#include <string>

namespace exif {

// The Orientation of the primary image; 1 when absent or unreadable. Values outside
// 1..8 are returned as they are.
std::uint16_t orientation(const std::string& path);

// Seconds since 1970 from DateTimeOriginal, else DateTime, read as UTC.
std::optional<std::int64_t> capture_time(const std::string& path);

}  // namespace exif
