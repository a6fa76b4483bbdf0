/*
 * Reads a folder one entry at a time through opendir and readdir, giving each name with its kind.
 * A caller opens a listing and calls `next` until it yields an empty optional, which marks the
 * end; errors come back separately as OsError. Both steps ask `fault::take` first and return its
 * error if there is one.
 */
#include "platform/listing.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/fault.h"

namespace platform {
namespace {

EntryKind kind_from_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::directory;
  if (S_ISLNK(mode)) return EntryKind::symbolic_link;
  return EntryKind::other;
}

EntryKind kind_from_listing(DIR* dir, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG: return EntryKind::file;
    case DT_DIR: return EntryKind::directory;
    case DT_LNK: return EntryKind::symbolic_link;
    case DT_UNKNOWN: break;
    default: return EntryKind::other;
  }
  struct stat info {};
  // Some file systems leave the type unknown, so the entry is looked up relative to the open
  // folder. Links are not followed, so they stay links; a failed lookup counts as `other`.
  if (fstatat(dirfd(dir), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::other;
  return kind_from_mode(info.st_mode);
}

}  // namespace

std::expected<DirectoryListing, OsError> DirectoryListing::open(const std::string& folder) {
  if (auto injected = fault::take(fault::Operation::open)) return std::unexpected(OsError{*injected});
  DIR* dir = opendir(folder.c_str());
  if (!dir) return std::unexpected(OsError{errno});
  return DirectoryListing(dir);
}

std::expected<std::optional<DirectoryEntry>, OsError> DirectoryListing::next() {
  for (;;) {
    if (auto injected = fault::take(fault::Operation::read)) return std::unexpected(OsError{*injected});
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = readdir(dir_);
    if (!entry) {
      if (errno != 0) return std::unexpected(OsError{errno});
      return std::optional<DirectoryEntry>{};
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    return std::optional<DirectoryEntry>{DirectoryEntry{entry->d_name, kind_from_listing(dir_, *entry)}};
  }
}

DirectoryListing& DirectoryListing::operator=(DirectoryListing&& other) noexcept {
  // Without this check, self-assignment would close the stream and keep nothing.
  if (this != &other) {
    if (dir_) closedir(dir_);
    dir_ = other.dir_;
    other.dir_ = nullptr;
  }
  return *this;
}

DirectoryListing::~DirectoryListing() {
  if (dir_) closedir(dir_);
}

}  // namespace platform
