#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/fault.h"
#include "platform/paths.h"

namespace platform {
namespace {

std::unexpected<OsError> last_error() { return std::unexpected(OsError{errno}); }

std::optional<std::unexpected<OsError>> injected(fault::Operation operation) {
  if (auto code = fault::take(operation)) return std::unexpected(OsError{*code});
  return std::nullopt;
}

// lstat with the attributes asked afresh: a FUSE or NFS attribute cache that a failed call left as
// it was before the call would show a file still at a name it has left. The name itself may still
// be answered by a cached lookup; a listing confirms it. Fills the type, node, size, link count and
// the last-write and status-change times.
int lstat_fresh(const std::string& path, struct stat& info) {
  struct statx fresh {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC,
              STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_NLINK | STATX_MTIME | STATX_CTIME, &fresh) != 0)
    return -1;
  info = {};
  info.st_dev = makedev(fresh.stx_dev_major, fresh.stx_dev_minor);
  info.st_ino = static_cast<ino_t>(fresh.stx_ino);
  info.st_mode = fresh.stx_mode;
  info.st_size = static_cast<off_t>(fresh.stx_size);
  info.st_nlink = (fresh.stx_mask & STATX_NLINK) != 0 ? static_cast<nlink_t>(fresh.stx_nlink) : 0;
  info.st_mtim = timespec{fresh.stx_mtime.tv_sec, fresh.stx_mtime.tv_nsec};
  info.st_ctim = timespec{fresh.stx_ctime.tv_sec, fresh.stx_ctime.tv_nsec};
  return 0;
}

// What the entry at `path` is now, links not followed, as the fault hooks keep it.
fault::Look look_now(const std::string& path) {
  struct stat info {};
  if (lstat_fresh(path, info) != 0) return {};
  return fault::Look{true, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                     static_cast<std::int64_t>(info.st_size)};
}

// Runs one system call, or fails it with the injected errno as the call itself would: made
// first when the fault says the call is carried out, and the `names` it is given then kept
// as they were before it when the fault says the call goes unseen.
template <class Call, class... Names>
int system_call(fault::Operation operation, Call call, const Names&... names) {
  const auto injected = fault::take_call(operation);
  if (!injected) return call();
  if (injected->effect == fault::Effect::carried_out_unseen) (fault::keep_unseen(names, look_now(names)), ...);
  if (injected->effect == fault::Effect::carried_out_stale) (fault::keep_stale(names, look_now(names)), ...);
  if (injected->effect != fault::Effect::none) (void)call();
  errno = injected->error;
  return -1;
}

// A bare name lies in the current folder.
std::string folder_of(const std::string& path) { return parent_folder(path).value_or("."); }

// Flushes a file or folder to disk.
std::expected<void, OsError> sync_path(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return last_error();
  const int result = ::fsync(fd);
  const int saved = errno;
  ::close(fd);
  if (result != 0) return std::unexpected(OsError{saved});
  return {};
}

// A file's node: what stays the same under every name it has.
struct Node {
  dev_t device = 0;
  ino_t inode = 0;

  bool operator==(const Node&) const = default;
};

Node node_of(const struct stat& info) { return Node{info.st_dev, info.st_ino}; }

FileTime time_of(const timespec& time) {
  return FileTime{static_cast<std::int64_t>(time.tv_sec), static_cast<std::uint32_t>(time.tv_nsec)};
}

// A FUSE mount may number each name of a file apart (a high-level one without use_ino, such as
// sshfs): there the photo's second link shows a node number of its own, and its size and times
// tell it instead.
bool names_numbered_apart(const std::string& path) {
  struct statfs info {};
  return ::statfs(path.c_str(), &info) == 0 && info.f_type == FUSE_SUPER_MAGIC;
}

// Whether a mount counts links: its folders then show two or more, their own "." among them. sshfs
// shows a count of 1 for every entry, so there a second link cannot be told from another file.
bool links_counted(const std::string& path) {
  struct stat folder {};
  return lstat_fresh(folder_of(path), folder) == 0 && folder.st_nlink >= 2;
}

// The photo as a move found it before its first call.
struct Source {
  Node node;
  off_t size = 0;
  FileTime last_write;
  bool numbered_apart = false;  // names_numbered_apart
  bool links_counted = true;    // where numbered apart: links_counted
};

Source source_of(const std::string& path, const struct stat& info) {
  const bool numbered_apart = names_numbered_apart(path);
  return Source{node_of(info), info.st_size, time_of(info.st_mtim), numbered_apart,
                !numbered_apart || links_counted(path)};
}

std::unexpected<MoveError> move_failed(int code, bool file_in_place = true, std::optional<MadeName> made = {}) {
  MoveError error;
  error.code = code;
  error.file_in_place = file_in_place;
  if (!file_in_place) error.made = made;
  return std::unexpected(error);
}

// What a name holds, links not followed: nothing when `present` is false. `links` is 0 where unknown.
struct Entry {
  bool present = false;
  Node node;
  off_t size = 0;
  FileTime last_write;
  FileTime status_change;
  nlink_t links = 0;
};

// None when the look itself fails.
std::optional<Entry> look_at(const std::string& path) {
  if (const auto unseen = fault::unseen_look(path)) {
    if (!unseen->present) return Entry{};
    return Entry{true, Node{static_cast<dev_t>(unseen->device), static_cast<ino_t>(unseen->inode)},
                 static_cast<off_t>(unseen->size), FileTime{}, FileTime{}, 0};
  }
  struct stat info {};
  if (system_call(fault::Operation::stat, [&] { return lstat_fresh(path, info); }) == 0)
    return Entry{true, node_of(info), info.st_size, time_of(info.st_mtim), time_of(info.st_ctim), info.st_nlink};
  if (errno == ENOENT) return Entry{};
  return std::nullopt;
}

// FUSE lists this inode number for every entry where the file system gives none (exFAT).
constexpr ino_t unlisted_inode = 0xffffffff;

// What the folder of `path` lists under its name: a look at a name may be answered from a cache
// that a failed call left as it was before the call (FUSE and NFS update theirs only when a call
// succeeds). A listing may be kept in a cache too, so no name goes on its word alone. `inode` is
// unlisted_inode where the file system gives none. None when the listing cannot be read to its end.
struct Listed {
  bool present = false;
  ino_t inode = 0;
};

std::optional<Listed> listed_at(const std::string& path) {
  if (const auto stale = fault::stale_listing(path)) return Listed{stale->present, static_cast<ino_t>(stale->inode)};
  DIR* folder = ::opendir(folder_of(path).c_str());
  if (!folder) {
    if (errno == ENOENT || errno == ENOTDIR) return Listed{};
    return std::nullopt;
  }
  const std::string_view name = name_of(path);
  std::optional<Listed> listed;
  errno = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (name != entry->d_name) continue;
    listed = Listed{true, entry->d_ino};
    break;
  }
  // A listing cut short by an error cannot tell that the name is not there.
  if (!listed && errno == 0) listed = Listed{};
  ::closedir(folder);
  return listed;
}

// What one name of a move holds, by node.
enum class Holds { nothing, photo, reserved, other, unknown };

// Whether a look finds the empty file reserved for a move as it was made: by its node, or where
// names are numbered apart, by its times, which only a change of the file moves on.
bool still_reserved(const Entry& look, ino_t inode, const MadeName& reserved, bool numbered_apart) {
  if (look.size != 0 || look.node.device != reserved.device) return false;
  if (inode == reserved.inode && look.node.inode == reserved.inode) return true;
  return numbered_apart && look.last_write == reserved.last_write && look.status_change == reserved.status_change;
}

// The listing's node number where it gives one, else the look's; the look's size tells the empty
// reserved file. Where names are numbered apart, the photo's own size and last-write time tell it,
// unless `one_name_only` says that the photo has no other name.
Holds holds(const std::optional<Entry>& look, const std::optional<Listed>& listed, const Source& source,
            const std::optional<MadeName>& reserved, bool one_name_only = false) {
  if (!look || !listed) return Holds::unknown;
  if (!listed->present) return Holds::nothing;
  // Listed but not to be seen: the look is out of date, or another entry came since.
  if (!look->present) return Holds::unknown;
  if (look->node.device != source.node.device) return Holds::other;
  const ino_t inode = listed->inode == unlisted_inode ? look->node.inode : listed->inode;
  if (inode == source.node.inode) return Holds::photo;
  if (reserved && reserved->kind == MadeName::Kind::reserved_file &&
      still_reserved(*look, inode, *reserved, source.numbered_apart))
    return Holds::reserved;
  if (source.numbered_apart && !one_name_only && look->size == source.size && look->last_write == source.last_write)
    return Holds::photo;
  return Holds::other;
}

// Whether two paths name two entries, not one entry twice: by their folders' nodes and names.
bool two_entries(const std::string& first, const std::string& second) {
  struct stat first_folder {};
  struct stat second_folder {};
  if (::stat(folder_of(first).c_str(), &first_folder) != 0 || ::stat(folder_of(second).c_str(), &second_folder) != 0)
    return false;
  return node_of(first_folder) != node_of(second_folder) || name_of(first) != name_of(second);
}

// Whether `kept` is a second link of the file at `removed`, as both looks and link counts say
// afresh: a listing may be answered from a cache, and a name removed on its word alone could be the
// photo's only one. One node; where names are numbered apart, one size and one last-write and
// status-change time (a link changes them at both names, and no tool sets a status change back).
bool second_link(const std::string& removed, const std::string& kept, bool numbered_apart) {
  struct stat gone {};
  struct stat stays {};
  if (lstat_fresh(removed, gone) != 0 || lstat_fresh(kept, stays) != 0) return false;
  if (!S_ISREG(stays.st_mode) || stays.st_nlink < 2 || gone.st_dev != stays.st_dev) return false;
  if (gone.st_ino == stays.st_ino) return true;
  return numbered_apart && gone.st_nlink >= 2 && gone.st_size == stays.st_size &&
         time_of(gone.st_mtim) == time_of(stays.st_mtim) && time_of(gone.st_ctim) == time_of(stays.st_ctim);
}

// A call of a move reported `error`, but a file system may have carried it out all the same (a
// network one repeating a call whose answer was lost), or in part: the nodes at both names tell
// what happened. The photo at the new name and the old name empty is a move done; the photo at
// both is a second link of its own, which the move finishes, or else takes back; the empty file
// reserved for the move goes while the photo is at its old name. Anything else removes nothing,
// and a move left unknown says what it `made` at the new name, for its undo to take back.
std::expected<void, MoveError> settle_failed_move(const std::string& from, const std::string& to,
                                                  const Source& source, std::optional<MadeName> made, int error) {
  const auto look = [&] {
    const bool old_listing_fails = fault::take(fault::Operation::old_folder_listing).has_value();
    const std::optional<Listed> old_listed = old_listing_fails ? std::nullopt : listed_at(from);
    const std::optional<Entry> old_look = look_at(from);
    const Holds old_holds = holds(old_look, old_listed, source, std::nullopt);
    // Where links are counted, the photo under one name at its old place is at no other.
    const bool one_name_only =
        source.links_counted && old_holds == Holds::photo && old_look && old_look->links == 1;
    return std::pair{old_holds, holds(look_at(to), listed_at(to), source, made, one_name_only)};
  };
  const auto unknown = [&](int code) { return move_failed(code, false, made); };
  auto [old_name, new_name] = look();
  if (new_name == Holds::photo && old_name == Holds::nothing) return {};
  if (old_name != Holds::photo) return unknown(error);
  if (new_name == Holds::nothing || new_name == Holds::other) return move_failed(error);
  if (new_name == Holds::reserved) {
    (void)::unlink(to.c_str());
    return move_failed(error);
  }
  if (new_name != Holds::photo || !two_entries(from, to) || !second_link(from, to, source.numbered_apart))
    return unknown(error);
  const int unlinked =
      system_call(fault::Operation::unlink_after_link, [&] { return ::unlink(from.c_str()); }, from, to);
  // Its own error tells why the photo is not moved; the first one may be a link's EEXIST.
  const int unlink_error = unlinked == 0 ? error : errno;
  std::tie(old_name, new_name) = look();
  if (new_name == Holds::photo && old_name == Holds::nothing) return {};
  if (new_name != Holds::photo || old_name != Holds::photo || !second_link(to, from, source.numbered_apart))
    return unknown(unlink_error);
  (void)::unlink(to.c_str());
  std::tie(old_name, new_name) = look();
  return move_failed(unlink_error, old_name == Holds::photo && new_name == Holds::nothing, made);
}

// Whether two names hold the same bytes, each opened afresh: an open goes to the file system,
// whatever the kernel has cached of the names.
std::expected<bool, OsError> same_bytes(const std::string& first, const std::string& second) {
  struct Opened {
    int fd = -1;
    ~Opened() {
      if (fd >= 0) ::close(fd);
    }
  } one, other;
  one.fd = ::open(first.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (one.fd < 0) return last_error();
  other.fd = ::open(second.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (other.fd < 0) return last_error();
  struct stat one_info {};
  struct stat other_info {};
  if (::fstat(one.fd, &one_info) != 0 || ::fstat(other.fd, &other_info) != 0) return last_error();
  if (!S_ISREG(one_info.st_mode) || !S_ISREG(other_info.st_mode) || one_info.st_size != other_info.st_size)
    return false;
  // One node with one link: an open through a name the kernel still holds reached the file by
  // its node, and one of the two names is gone.
  if (node_of(one_info) == node_of(other_info) && one_info.st_nlink < 2) return false;
  std::vector<char> one_chunk(1 << 20);
  std::vector<char> other_chunk(one_chunk.size());
  for (off_t at = 0;;) {
    const ssize_t count = ::pread(one.fd, one_chunk.data(), one_chunk.size(), at);
    if (count < 0) return last_error();
    if (count == 0) return at == one_info.st_size;
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(count)) {
      const ssize_t more = ::pread(other.fd, other_chunk.data() + got, static_cast<std::size_t>(count) - got,
                                   at + static_cast<off_t>(got));
      if (more < 0) return last_error();
      if (more == 0) return false;
      got += static_cast<std::size_t>(more);
    }
    if (std::memcmp(one_chunk.data(), other_chunk.data(), got) != 0) return false;
    at += count;
  }
}

// For file systems without either (exFAT through FUSE): the exclusive create fails on
// an existing name, so the rename only ever replaces the empty file made for it.
std::expected<void, MoveError> rename_onto_reserved_name(const std::string& from, const std::string& to,
                                                         const Source& source) {
  // Made without being opened where the file system can: a FUSE library answers a close later, and
  // renames a file it still takes for open aside to a hidden name instead of replacing it, one
  // more call that a share may fail, leaving the kernel's name for the empty file pointing nowhere.
  struct stat placeholder_info {};
  int status_error = 0;
  if (::mknod(to.c_str(), S_IFREG | 0600, 0) == 0) {
    status_error = lstat_fresh(to, placeholder_info) == 0 ? 0 : errno;
  } else {
    if (errno != EPERM && errno != ENOSYS && errno != ENOTSUP && errno != EINVAL)
      return settle_failed_move(from, to, source, std::nullopt, errno);
    const int placeholder = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (placeholder < 0) return settle_failed_move(from, to, source, std::nullopt, errno);
    status_error = ::fstat(placeholder, &placeholder_info) == 0 ? 0 : errno;
    ::close(placeholder);
  }
  // Unknown, the empty file cannot be told from another that took its place: it stays.
  if (status_error != 0) return move_failed(status_error);
  const MadeName reserved{MadeName::Kind::reserved_file, static_cast<std::uint64_t>(placeholder_info.st_dev),
                          static_cast<std::uint64_t>(placeholder_info.st_ino), time_of(placeholder_info.st_mtim),
                          time_of(placeholder_info.st_ctim)};
  if (system_call(
          fault::Operation::reserved_rename, [&] { return ::rename(from.c_str(), to.c_str()); }, from, to) != 0)
    return settle_failed_move(from, to, source, reserved, errno);
  return {};
}

FileMetadata metadata_of(const struct stat& info) {
  FileMetadata metadata;
  metadata.size = static_cast<std::uint64_t>(info.st_size);
  metadata.last_write = FileTime{static_cast<std::int64_t>(info.st_mtim.tv_sec),
                                 static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
  metadata.status_change = FileTime{static_cast<std::int64_t>(info.st_ctim.tv_sec),
                                    static_cast<std::uint32_t>(info.st_ctim.tv_nsec)};
  metadata.kind = S_ISREG(info.st_mode)   ? FileKind::file
                  : S_ISDIR(info.st_mode) ? FileKind::directory
                                          : FileKind::other;
  metadata.permissions = static_cast<std::uint32_t>(info.st_mode & 07777);
  return metadata;
}

// Writes the bytes to an open file, flushes them and closes it.
std::expected<void, OsError> write_and_close(int fd, std::span<const std::byte> bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      return std::unexpected(OsError{saved});
    }
    written += static_cast<std::size_t>(count);
  }
  const int synced = ::fsync(fd);
  const int sync_error = errno;
  if (::close(fd) != 0 && synced == 0) return last_error();
  if (synced != 0) return std::unexpected(OsError{sync_error});
  return {};
}

}  // namespace

std::expected<void, MoveError> rename_no_replace(const std::string& from, const std::string& to) {
  fault::run_rename_hook(from);
  if (auto error = fault::take(fault::Operation::rename)) return move_failed(*error);
  // Taken before any call, so that a failed one can be judged by the photo's node.
  struct stat source_info {};
  if (system_call(fault::Operation::stat, [&] { return lstat_fresh(from, source_info); }) != 0)
    return move_failed(errno);
  const Source source = source_of(from, source_info);
  if (system_call(fault::Operation::exclusive_rename,
                  [&] { return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE); }) == 0)
    return {};
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return settle_failed_move(from, to, source, std::nullopt, errno);
  // The file system refuses the flag: a hard link fails on an existing target too.
  if (system_call(fault::Operation::hard_link, [&] { return ::link(from.c_str(), to.c_str()); }, from, to) != 0) {
    const int error = errno;
    if (error == EPERM || error == ENOSYS || error == ENOTSUP) return rename_onto_reserved_name(from, to, source);
    return settle_failed_move(from, to, source, std::nullopt, error);
  }
  // Answered 0, the link is the move's own: it never replaces a name.
  if (system_call(fault::Operation::unlink_after_link, [&] { return ::unlink(from.c_str()); }, from, to) != 0)
    return settle_failed_move(from, to, source, MadeName{}, errno);
  return {};
}

std::expected<bool, OsError> take_back_made_name(const std::string& made_at, const MadeName& made,
                                                 const std::string& file) {
  struct stat info {};
  if (lstat_fresh(made_at, info) != 0) {
    if (errno == ENOENT) return true;
    return last_error();
  }
  if (!S_ISREG(info.st_mode) || !two_entries(made_at, file)) return false;
  // The file itself at the move's other end, by a fresh look and its folder's listing: a name
  // cached by the kernel or the share may answer for a file that has left.
  struct stat file_info {};
  const std::optional<Listed> file_listed = listed_at(file);
  if (lstat_fresh(file, file_info) != 0 || !S_ISREG(file_info.st_mode) || !file_listed || !file_listed->present)
    return false;
  if (made.kind == MadeName::Kind::reserved_file) {
    // Its node alone may still be the name's where names are numbered apart and a rename onto it
    // was made unseen: the times it was made with tell it, as no file moved there keeps them.
    const Entry look{true, node_of(info), info.st_size, time_of(info.st_mtim), time_of(info.st_ctim), info.st_nlink};
    if (look.last_write != made.last_write || look.status_change != made.status_change ||
        !still_reserved(look, info.st_ino, made, names_numbered_apart(made_at)))
      return false;
  } else if (!two_links_of_one_file(made_at, file)) {
    // Where links cannot be told, the bytes tell: the file opened afresh at its other name
    // holds every byte the link does, so the link's removal costs nothing.
    const auto same = same_bytes(made_at, file);
    if (!same) return std::unexpected(same.error());
    if (!*same) return false;
  }
  if (::unlink(made_at.c_str()) != 0) return errno == ENOENT ? std::expected<bool, OsError>(true) : last_error();
  return true;
}

std::expected<void, OsError> rename_replace(const std::string& from, const std::string& to) {
  if (auto error = injected(fault::Operation::rename)) return *error;
  if (auto synced = sync_path(from, O_RDONLY); !synced) return synced;
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  // The rename itself is done; a folder that cannot be flushed does not undo it.
  (void)sync_path(folder_of(to), O_RDONLY | O_DIRECTORY);
  return {};
}

std::expected<void, OsError> create_folder(const std::string& path) {
  if (auto error = injected(fault::Operation::mkdir)) return *error;
  if (::mkdir(path.c_str(), 0777) != 0) return last_error();
  return {};
}

std::expected<void, OsError> create_folders(const std::string& path) {
  if (path.empty()) return std::unexpected(OsError{ENOENT});
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    // As mkdir -p says: a file in the way is "not a directory", whether it is the
    // folder asked for or one of its parents.
    return std::unexpected(OsError{ENOTDIR});
  }
  const std::string parent = folder_of(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto made = create_folders(parent); !made) return made;
  }
  auto made = create_folder(path);
  if (!made && made.error().code == EEXIST) return {};
  return made;
}

std::expected<void, OsError> remove_empty_folder(const std::string& path) {
  if (auto error = injected(fault::Operation::rmdir)) return *error;
  if (::rmdir(path.c_str()) != 0) return last_error();
  return {};
}

std::expected<void, OsError> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

std::expected<std::string, OsError> canonical_path(const std::string& path) {
  if (auto error = injected(fault::Operation::stat)) return *error;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return last_error();
  std::string result(resolved);
  std::free(resolved);
  return result;
}

std::expected<std::string, OsError> final_link_target(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno == ENOENT) return current;
      return last_error();
    }
    if (!S_ISLNK(info.st_mode)) return current;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length < 0) return last_error();
    if (static_cast<std::size_t>(length) == target.size()) return std::unexpected(OsError{ENAMETOOLONG});
    target.resize(static_cast<std::size_t>(length));
    if (target.starts_with('/')) {
      current = std::move(target);
      continue;
    }
    const auto folder = parent_folder(current);
    current = folder ? join_path(*folder, target) : target;
  }
  return std::unexpected(OsError{ELOOP});
}

std::uint64_t filetime_ticks(FileTime time) {
  constexpr std::int64_t seconds_1601_to_1970 = filetime_ticks_at_1970 / filetime_ticks_per_second;
  constexpr std::uint64_t ticks_per_second = filetime_ticks_per_second;
  if (time.seconds < -seconds_1601_to_1970) return 0;
  const std::uint64_t since_1601 = static_cast<std::uint64_t>(time.seconds) + seconds_1601_to_1970;
  // Past the last FILETIME: the largest one, which reads as no time at all.
  if (since_1601 > (UINT64_MAX - ticks_per_second) / ticks_per_second) return UINT64_MAX;
  return since_1601 * ticks_per_second + time.nanoseconds / 100;
}

std::expected<FileMetadata, OsError> file_metadata(const std::string& path) {
  if (auto error = injected(fault::Operation::stat)) return *error;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return last_error();
  return metadata_of(info);
}

std::expected<FileLook, OsError> look_at_file(const std::string& path) {
  if (auto error = injected(fault::Operation::stat)) return *error;
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) return last_error();
  FileLook look;
  FileIdentity& identity = look.identity;
  identity.size = info.stx_size;
  identity.last_write = FileTime{info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec};
  identity.device = static_cast<std::uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor));
  identity.inode = info.stx_ino;
  if (info.stx_mask & STATX_BTIME) identity.birth = FileTime{info.stx_btime.tv_sec, info.stx_btime.tv_nsec};
  FileMetadata& metadata = look.metadata;
  metadata.size = info.stx_size;
  metadata.last_write = identity.last_write;
  metadata.status_change = FileTime{info.stx_ctime.tv_sec, info.stx_ctime.tv_nsec};
  metadata.kind = S_ISREG(info.stx_mode)   ? FileKind::file
                  : S_ISDIR(info.stx_mode) ? FileKind::directory
                                           : FileKind::other;
  metadata.permissions = static_cast<std::uint32_t>(info.stx_mode & 07777);
  return look;
}

std::expected<FileIdentity, OsError> file_identity(const std::string& path) {
  auto look = look_at_file(path);
  if (!look) return std::unexpected(look.error());
  return look->identity;
}

std::expected<bool, OsError> entry_exists(const std::string& path) {
  struct stat info {};
  if (system_call(fault::Operation::stat, [&] { return lstat_fresh(path, info); }) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return last_error();
}

std::expected<bool, OsError> name_listed(const std::string& path) {
  errno = 0;
  const std::optional<Listed> listed = listed_at(path);
  if (!listed) return std::unexpected(OsError{errno != 0 ? errno : EIO});
  return listed->present;
}

bool two_links_of_one_file(const std::string& first, const std::string& second) {
  if (fault::take(fault::Operation::stat)) return false;
  return two_entries(first, second) && second_link(first, second, names_numbered_apart(first));
}

std::expected<ReadFile, OsError> ReadFile::open_with(const std::string& path, int flags) {
  if (auto error = injected(fault::Operation::open)) return *error;
  // O_NONBLOCK keeps a FIFO named like a photo from hanging the reader.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags);
  if (fd < 0) return last_error();
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    const int saved = S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(fd);
    return std::unexpected(OsError{saved});
  }
  return ReadFile(fd);
}

std::expected<ReadFile, OsError> ReadFile::open(const std::string& path) { return open_with(path, 0); }

std::expected<ReadFile, OsError> ReadFile::open_no_follow(const std::string& path) {
  return open_with(path, O_NOFOLLOW);
}

std::expected<std::size_t, OsError> ReadFile::read(std::span<std::byte> buffer) {
  if (auto error = injected(fault::Operation::read)) return *error;
  for (;;) {
    const ssize_t count = ::read(fd_, buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return last_error();
  }
}

std::expected<std::size_t, OsError> ReadFile::read_fully(std::span<std::byte> buffer) {
  std::size_t total = 0;
  while (total < buffer.size()) {
    auto count = read(buffer.subspan(total));
    if (!count) return std::unexpected(count.error());
    if (*count == 0) break;
    total += *count;
  }
  return total;
}

std::expected<std::size_t, OsError> ReadFile::read_at(std::uint64_t offset, std::span<std::byte> buffer) {
  if (auto error = injected(fault::Operation::read)) return *error;
  std::size_t total = 0;
  while (total < buffer.size()) {
    const std::uint64_t position = offset + total;
    if (position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
    const ssize_t count = ::pread(fd_, buffer.data() + total, buffer.size() - total, static_cast<off_t>(position));
    if (count < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (count == 0) break;
    total += static_cast<std::size_t>(count);
  }
  return total;
}

std::expected<std::uint64_t, OsError> ReadFile::size() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return last_error();
  return static_cast<std::uint64_t>(info.st_size);
}

std::expected<FileMetadata, OsError> ReadFile::metadata() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return last_error();
  return metadata_of(info);
}

ReadFile& ReadFile::operator=(ReadFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

ReadFile::~ReadFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::string, OsError> ReadFile::read_to_end(std::size_t limit) {
  std::string content;
  char chunk[65536];
  for (;;) {
    auto count = read(std::as_writable_bytes(std::span(chunk)));
    if (!count) return std::unexpected(count.error());
    if (*count == 0) return content;
    if (*count > limit - content.size()) return std::unexpected(OsError{EFBIG});
    content.append(chunk, *count);
  }
}

std::expected<std::string, OsError> read_whole_file(const std::string& path) {
  auto file = ReadFile::open(path);
  if (!file) return std::unexpected(file.error());
  return file->read_to_end();
}

std::expected<void, OsError> write_whole_file(const std::string& path, std::span<const std::byte> bytes) {
  if (auto error = injected(fault::Operation::open)) return *error;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return last_error();
  return write_and_close(fd, bytes);
}

std::expected<void, OsError> write_new_file(const std::string& path, std::span<const std::byte> bytes,
                                            std::optional<std::uint32_t> permissions) {
  if (auto error = injected(fault::Operation::open)) return *error;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return last_error();
  if (permissions && ::fchmod(fd, static_cast<mode_t>(*permissions)) != 0) {
    const int saved = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(OsError{saved});
  }
  // The file is this call's own: with O_EXCL a leftover would block its name for good.
  if (auto written = write_and_close(fd, bytes); !written) {
    ::unlink(path.c_str());
    return written;
  }
  return {};
}

std::string fresh_file_name(const std::string& prefix, const std::string& suffix, int attempt) {
  return attempt == 0 ? prefix + suffix : fmt::format("{}.{}{}", prefix, attempt, suffix);
}

std::expected<std::string, OsError> write_fresh_file(const std::string& prefix, const std::string& suffix,
                                                     std::span<const std::byte> bytes,
                                                     std::optional<std::uint32_t> permissions) {
  for (int attempt = 0; attempt < fresh_name_count; ++attempt) {
    std::string name = fresh_file_name(prefix, suffix, attempt);
    auto written = write_new_file(name, bytes, permissions);
    if (written) return name;
    if (written.error().code != EEXIST) return std::unexpected(written.error());
  }
  return std::unexpected(OsError{EEXIST});
}

}  // namespace platform
