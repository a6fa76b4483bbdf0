#pragma once
// A file's version: what the program compares to tell whether the bytes under a name are
// still the ones it read. The photo list, the pictures made in memory and the thumbnail disk
// cache's entry names all take it from here.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/files.h"

namespace catalog {

// Size, last-write time and status-change time, to the nanosecond. A tool may write other
// bytes of the same length and set the last-write time back (a turn by the orientation tag
// does); the status-change time it cannot set back, so every write gives another version.
struct FileVersion {
  std::uint64_t bytes = 0;
  platform::FileTime modified;
  platform::FileTime changed;

  auto operator<=>(const FileVersion&) const = default;
};

FileVersion version_of(const platform::FileMetadata& metadata);

// The version of the file the path names (links followed); nothing when it cannot be read.
// Any thread.
std::optional<FileVersion> file_version(const std::string& path);

// A file and its version at one reading, compared before and after work that reads it while
// the engine may move it.
struct FileStamp {
  std::string path;
  FileVersion version;

  // The file still has this version.
  bool unchanged() const { return file_version(path) == version; }
};

}  // namespace catalog
