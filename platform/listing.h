#pragma once
// Directory listing. The kind of each entry comes from the listing itself
// (d_type); a file is inspected (lstat) only when the file system leaves it unknown.
#include <dirent.h>

#include <expected>
#include <optional>
#include <string>

#include "platform/error.h"

namespace platform {

enum class EntryKind { file, directory, symbolic_link, other };

struct DirectoryEntry {
  std::string name;  // exact bytes of the name
  EntryKind kind;
};

// An open listing of one folder. Not thread-safe; one owner.
class DirectoryListing {
 public:
  static std::expected<DirectoryListing, OsError> open(const std::string& folder);

  // The next entry other than "." and "..", nothing at the end, or the error that
  // stopped the listing.
  std::expected<std::optional<DirectoryEntry>, OsError> next();

  DirectoryListing(DirectoryListing&& other) noexcept : dir_(other.dir_) { other.dir_ = nullptr; }
  DirectoryListing& operator=(DirectoryListing&& other) noexcept;
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;
  ~DirectoryListing();

 private:
  explicit DirectoryListing(DIR* dir) : dir_(dir) {}
  DIR* dir_ = nullptr;
};

}  // namespace platform
