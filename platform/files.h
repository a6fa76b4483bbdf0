#pragma once
// Files and folders: renames that never replace, durable replacing renames,
// folder creation and removal, canonical paths, metadata, reading and writing.
// Every call is thread-safe and blocks its caller for the duration of the I/O.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "platform/error.h"

namespace platform {

enum class FileKind { file, directory, other };

// A file time, whole: seconds since 1970-01-01 UTC and the nanoseconds past them.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // below 10^9

  auto operator<=>(const FileTime&) const = default;
};

// A FILETIME counts 100-ns ticks since 1601-01-01 UTC.
inline constexpr std::uint64_t filetime_ticks_per_second = 10'000'000;
inline constexpr std::uint64_t filetime_ticks_at_1970 = 11'644'473'600 * filetime_ticks_per_second;

// The time as a FILETIME, the rest of the nanoseconds dropped; 0 for a time before 1601, the
// largest value for one past the last FILETIME.
std::uint64_t filetime_ticks(FileTime time);

// A name that a failed move made at one of its ends and may have left there: the empty file
// reserved for the move, or a link that the file system answered 0 for. The reserved file was
// made exclusively and a link never replaces a name, so either is the move's own to take back.
struct MadeName {
  enum class Kind { reserved_file, link };
  Kind kind = Kind::link;
  // reserved_file: its node and times as made
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  FileTime last_write;
  FileTime status_change;
};

// A move that failed. `file_in_place` is false when a file system reported an error for a
// call it had carried out in part and what now lies at either name could not be made sure
// of: the file may be gone from its old name, and nothing was removed. `made` is then what the
// move made at `to` that may still be there.
struct MoveError : OsError {
  bool file_in_place = true;
  std::optional<MadeName> made;
};

// Moves a file; fails with EEXIST when `to` holds another file. Never replaces a file: uses
// renameat2(RENAME_NOREPLACE); where the file system refuses the flag, link + unlink;
// where it refuses links too, a rename onto an empty file created for it exclusively.
// Whenever a call fails, the nodes at both names are looked at, in the folders' listings too:
// the move counts as done when the file is at `to` and gone from `from`; a second link to the
// file at `to` is finished (`from` removed) or else taken back; `to` is removed otherwise only
// when it is the empty file made for the move and the file is still at `from`. Where names are
// numbered apart, a file of the same size and last-write time at `to` is taken for the photo's
// second link unless the mount counts links and the photo has one.
std::expected<void, MoveError> rename_no_replace(const std::string& from, const std::string& to);

// Takes back the name `made_at` that a failed move made, while it still holds what the move made
// there: the reserved file, empty and as made, or a link that holds the bytes of `file`, the other
// end of the move, both opened afresh, so that no removal can cost the file. True when the name
// holds nothing of the move's now, taken back or gone; false when nothing tells that it is still
// the move's own, and it stays. Fails when the name cannot be looked at.
std::expected<bool, OsError> take_back_made_name(const std::string& made_at, const MadeName& made,
                                                 const std::string& file);

// Moves `from` over `to`, replacing it; the file is flushed to disk first and the
// folder after, so a crash leaves the old or the new file, never a torn one.
std::expected<void, OsError> rename_replace(const std::string& from, const std::string& to);

// Creates one folder level.
std::expected<void, OsError> create_folder(const std::string& path);
// Creates a folder and its missing parents.
std::expected<void, OsError> create_folders(const std::string& path);
// Removes a folder only when it is empty.
std::expected<void, OsError> remove_empty_folder(const std::string& path);
// Removes a file (only the program's own temporary and cache files).
std::expected<void, OsError> remove_file(const std::string& path);

// The absolute path without links, "." or "..".
std::expected<std::string, OsError> canonical_path(const std::string& path);

// Where the symbolic links that `path` names end: `path` itself when it is no link,
// else each link's target in turn, a relative one read against the folder that holds
// the link. The end may name nothing (a dangling link). Only the last component is
// followed; folders on the way stay as written. ELOOP after 40 links.
std::expected<std::string, OsError> final_link_target(const std::string& path);

struct FileMetadata {
  std::uint64_t size = 0;
  FileTime last_write;  // filetime_ticks gives it as the cache and the copy check store it
  // Set by the system on every change to the file; no tool can set it back.
  FileTime status_change;
  FileKind kind = FileKind::other;
  std::uint32_t permissions = 0;  // the mode's permission bits, 07777
};

// Metadata of the file that the path names, following links.
std::expected<FileMetadata, OsError> file_metadata(const std::string& path);

// What a rename keeps of a file or folder, to know it again under another name or after its
// drive was mounted again (device numbers may change at every mount).
struct FileIdentity {
  std::uint64_t size = 0;
  FileTime last_write;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::optional<FileTime> birth;  // none where the file system keeps no creation time

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file that the path names, following links.
std::expected<FileIdentity, OsError> file_identity(const std::string& path);

// The identity and the metadata of the file that the path names, following links, from one look:
// for a listing that tells each of a large folder's files from what it read of them before.
struct FileLook {
  FileIdentity identity;
  FileMetadata metadata;
};
std::expected<FileLook, OsError> look_at_file(const std::string& path);

// Whether a directory entry holds the path's name, links not followed: a link that
// leads nowhere holds its name too. Its attributes are asked afresh, not from a cache that a
// failed call left out of date; a cached lookup may still answer for the name. False when the
// entry or a folder on the way is missing; other failures are errors.
std::expected<bool, OsError> entry_exists(const std::string& path);

// Whether the folder of `path` lists its name, read afresh: a look at a name may be answered by
// a lookup that the kernel or a share cached before a failed call. Fails when the listing cannot be
// read to its end.
std::expected<bool, OsError> name_listed(const std::string& path);

// Whether two names are two links of one file, links not followed, asked afresh: one node, or,
// where a FUSE mount numbers each name apart (a high-level one without use_ino, such as sshfs),
// two linked files with one size and one last-write and status-change time. A symbolic link to
// the file is not one of its links. False when either look fails.
bool two_links_of_one_file(const std::string& first, const std::string& second);

// A file opened for reading. One owner; not thread-safe.
class ReadFile {
 public:
  static std::expected<ReadFile, OsError> open(const std::string& path);
  // `open` of the entry itself: a symbolic link at the name is not followed (ELOOP).
  static std::expected<ReadFile, OsError> open_no_follow(const std::string& path);

  // Reads up to buffer.size() bytes; 0 at the end of the file.
  std::expected<std::size_t, OsError> read(std::span<std::byte> buffer);
  // Reads until the buffer is full or the file ends; the count read.
  std::expected<std::size_t, OsError> read_fully(std::span<std::byte> buffer);
  // Reads until the buffer is full or the file ends, starting at `offset`; leaves the
  // position that read() uses where it was. The count read.
  std::expected<std::size_t, OsError> read_at(std::uint64_t offset, std::span<std::byte> buffer);
  // Reads from the position to the end; EFBIG as soon as more than `limit` bytes come, so a
  // device or a file that keeps growing is never read without end.
  std::expected<std::string, OsError> read_to_end(std::size_t limit = SIZE_MAX);
  std::expected<std::uint64_t, OsError> size() const;
  // Metadata of the opened file itself, so a check of its kind cannot be outwitted by
  // a name that is swapped between the check and the open.
  std::expected<FileMetadata, OsError> metadata() const;
  int descriptor() const { return fd_; }

  ReadFile(ReadFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ReadFile& operator=(ReadFile&& other) noexcept;
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  ~ReadFile();

 private:
  explicit ReadFile(int fd) : fd_(fd) {}
  // `flags` are added to the open's own.
  static std::expected<ReadFile, OsError> open_with(const std::string& path, int flags);
  int fd_ = -1;
};

// Reads a whole file.
std::expected<std::string, OsError> read_whole_file(const std::string& path);

// Creates or truncates a file and writes the bytes, flushed to disk.
std::expected<void, OsError> write_whole_file(const std::string& path, std::span<const std::byte> bytes);

// Creates a file that did not exist and writes the bytes, flushed to disk. An entry of
// that name, a link included, is never opened or followed: EEXIST. `permissions`, when
// given, are set as they are (no umask); else the file gets 0666 less the umask. A failed
// write removes the file it made.
std::expected<void, OsError> write_new_file(const std::string& path, std::span<const std::byte> bytes,
                                            std::optional<std::uint32_t> permissions = std::nullopt);

// How many names `write_fresh_file` tries, and its name number `attempt` of them:
// `prefix + suffix` for 0, else `prefix + ".N" + suffix` with N the attempt.
inline constexpr int fresh_name_count = 100;
std::string fresh_file_name(const std::string& prefix, const std::string& suffix, int attempt);

// `write_new_file` under the first of the fresh file names that is free; the name it wrote.
// EEXIST when all of them are taken.
std::expected<std::string, OsError> write_fresh_file(const std::string& prefix, const std::string& suffix,
                                                     std::span<const std::byte> bytes,
                                                     std::optional<std::uint32_t> permissions = std::nullopt);

}  // namespace platform
