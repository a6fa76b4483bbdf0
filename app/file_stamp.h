#pragma once
// The state of one file at one moment, compared before and after work that reads
// it while the engine may move it.
#include <cstdint>
#include <optional>
#include <string>

#include "app/photo.h"
#include "platform/result.h"

namespace engine {

struct FileStamp {
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // FILETIME ticks, compared only for equality

  // Two stamps of one path match when size and modification time agree.
  bool matches(const FileStamp& other) const { return size == other.size && modified == other.modified; }
};

// Size and last-write time of the file the path names (links followed), or the
// system's "{} (os error {})" text. Any thread.
quillmar::Result<FileStamp> file_stamp(const std::string& path);

// The size and last-write time of the file the path names (links followed) as a photo file's
// version; nothing when they cannot be read. Any thread.
std::optional<catalog::FileVersion> file_version(const std::string& path);

}  // namespace engine
