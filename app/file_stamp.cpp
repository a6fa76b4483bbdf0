// Stamps a file with its size and last-write time.
#include "app/file_stamp.h"

#include "platform/files.h"

namespace engine {

// Both functions query the metadata once per call and keep only size and last-write ticks; this
// one adds the path and passes a failure on as text.
quillmar::Result<FileStamp> file_stamp(const std::string& path) {
  auto metadata = platform::file_metadata(path);
  if (!metadata) return quillmar::failure(platform::os_error_text(metadata.error()));
  return FileStamp{path, metadata->size, metadata->last_write_ticks};
}

// The error is dropped here, so a caller that needs the reason for a failure must use file_stamp.
std::optional<catalog::FileVersion> file_version(const std::string& path) {
  auto metadata = platform::file_metadata(path);
  if (!metadata) return std::nullopt;
  return catalog::FileVersion{metadata->size, metadata->last_write_ticks};
}

}  // namespace engine
