// Reads a file's version from its metadata.
#include "app/file_version.h"

namespace catalog {

FileVersion version_of(const platform::FileMetadata& metadata) {
  return FileVersion{metadata.size, metadata.last_write, metadata.status_change};
}

std::optional<FileVersion> file_version(const std::string& path) {
  auto metadata = platform::file_metadata(path);
  if (!metadata) return std::nullopt;
  return version_of(*metadata);
}

}  // namespace catalog
