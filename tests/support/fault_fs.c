// A FUSE file system for tests that passes every call through to a backing folder and behaves as
// a card or a share without the no-replace flag (renameat2 flags: EINVAL) or links (EPERM) does.
// In the fault modes it carries a call out and then answers an error, as a network file system does
// that repeats a call whose answer was lost; the kernel keeps its cached names and attributes as
// they were before such a call.
//
//   quillmar_fault_fs MODE BACKING MOUNTPOINT [FUSE OPTIONS]
//
// MODE: "pass"; "rename-eio": every rename is made, then answered EIO; "unlink-eio": links are
// allowed, and every unlink is made, then answered EIO; "noreplace-eio": the no-replace flag is
// taken, and every rename is made, then answered EIO (as an SMB3 share may); "link-eexist": links
// are allowed, and every link is made, then answered EEXIST (as NFS may answer a repeated link);
// "unlink-refused": links are allowed, and the first unlink is refused without being made;
// "rename-refused": the first rename is refused without being made. A refusal answers EIO.
// After a comma, flags: "no-ino": libfuse numbers each name's node apart, as a high-level mount
// without use_ino does (sshfs among them), so a file's two links show two node numbers; "down":
// the connection is lost right after the first faulted answer, and every call answers EIO while
// the file BACKING.down, which the daemon makes then, exists: the test removes it to bring the
// share back; "nlink1": every look shows a link count of 1, as sshfs does; "eperm": a refusal
// answers EPERM, as sshfs hands one on; "copy-first": right before the faulted no-replace rename
// or link, another program's copy of the file (its bytes and last-write time, as cp -p makes)
// appears at its new name, so the call meets a taken name; "skip=N": the first N calls of the kind
// the mode faults pass as they are; "once": only one call is faulted, later ones pass.
// libfuse's own renames of a file still open to .fuse_hidden... and its unlinks of them never
// fail and count for nothing: they are the library's, not the share's.
// "hold=PATH": every open of PATH (below BACKING) waits while the file BACKING.hold, which the
// daemon makes at its start, exists: the test removes it to let the file's readers go on, so that
// what needs the file comes when the test chooses.
// Unmount with fusermount3 -u.
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

enum mode {
  mode_pass,
  mode_rename_eio,
  mode_unlink_eio,
  mode_noreplace_eio,
  mode_link_eexist,
  mode_unlink_refused,
  mode_rename_refused
};

struct settings {
  enum mode mode;
  int backing;       // the backing folder, open
  bool use_ino;      // the backing folder's node numbers
  bool goes_down;    // after the first fault, while down_flag exists
  bool went_down;
  char down_flag[PATH_MAX];
  bool one_link_shown;  // nlink1
  int refusal;          // what a refused call answers
  bool copy_first;
  long skip;    // faultable calls still to pass as they are
  bool once;
  bool faulted;  // a call was faulted
  char held[PATH_MAX];  // the path whose opens wait, empty for none
  char hold_flag[PATH_MAX];
};

static struct settings* settings(void) { return fuse_get_context()->private_data; }

// Every call but a release answers EIO while the share is down.
static bool down(void) { return settings()->goes_down && access(settings()->down_flag, F_OK) == 0; }

// The first fault loses the connection right after its answer.
static int fault(int error) {
  struct settings* chosen = settings();
  if (chosen->goes_down && !chosen->went_down) {
    chosen->went_down = true;
    const int flag = open(chosen->down_flag, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (flag >= 0) close(flag);
  }
  return -error;
}

// The path below the backing folder: FUSE gives it with a leading '/'.
static const char* below(const char* path) { return path[1] == '\0' ? "." : path + 1; }

// Whether the mode faults this call, which it would fault: "skip" and "once" choose.
static bool fault_this(void) {
  struct settings* chosen = settings();
  if (chosen->skip > 0) {
    --chosen->skip;
    return false;
  }
  if (chosen->faulted && (chosen->once || chosen->mode == mode_unlink_refused || chosen->mode == mode_rename_refused))
    return false;
  chosen->faulted = true;
  return true;
}

// Another program's copy of `from` at `to`, with its last-write time, unless `to` is taken.
static void copy_to(const char* from, const char* to) {
  const int source = openat(settings()->backing, below(from), O_RDONLY | O_CLOEXEC);
  if (source < 0) return;
  const int copy = openat(settings()->backing, below(to), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  struct stat info;
  if (copy >= 0 && fstat(source, &info) == 0) {
    char buffer[65536];
    for (ssize_t count; (count = read(source, buffer, sizeof buffer)) > 0;)
      if (write(copy, buffer, (size_t)count) != count) break;
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    futimens(copy, times);
  }
  if (copy >= 0) close(copy);
  close(source);
}

// libfuse's name for a file removed or replaced while still open.
static bool hiding_name(const char* path) {
  const char* name = strrchr(path, '/');
  return strncmp(name ? name + 1 : path, ".fuse_hidden", 12) == 0;
}

static int result(int status) { return status < 0 ? -errno : 0; }

static void* fault_init(struct fuse_conn_info* connection, struct fuse_config* config) {
  (void)connection;
  // The backing folder's inode numbers, in looks and listings alike, unless told otherwise.
  config->use_ino = ((struct settings*)fuse_get_context()->private_data)->use_ino;
  return fuse_get_context()->private_data;
}

static int fault_getattr(const char* path, struct stat* info, struct fuse_file_info* file) {
  if (down()) return -EIO;
  const int status = file ? result(fstat((int)file->fh, info))
                          : result(fstatat(settings()->backing, below(path), info, AT_SYMLINK_NOFOLLOW));
  if (status == 0 && settings()->one_link_shown) info->st_nlink = 1;
  return status;
}

static int fault_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                         struct fuse_file_info* file, enum fuse_readdir_flags flags) {
  if (down()) return -EIO;
  (void)offset;
  (void)file;
  (void)flags;
  const int fd = openat(settings()->backing, below(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR* folder = fdopendir(fd);
  if (!folder) {
    const int error = errno;
    close(fd);
    return -error;
  }
  errno = 0;
  for (struct dirent* entry; (entry = readdir(folder));) {
    struct stat info = {0};
    info.st_ino = entry->d_ino;
    info.st_mode = (mode_t)DTTOIF(entry->d_type);
    if (fill(buffer, entry->d_name, &info, 0, 0)) break;
  }
  const int error = errno;
  closedir(folder);
  return -error;
}

static int fault_mkdir(const char* path, mode_t mode) {
  if (down()) return -EIO;
  return result(mkdirat(settings()->backing, below(path), mode));
}

static int fault_rmdir(const char* path) {
  if (down()) return -EIO;
  return result(unlinkat(settings()->backing, below(path), AT_REMOVEDIR));
}

static int fault_unlink(const char* path) {
  if (down()) return -EIO;
  const bool own = hiding_name(path);
  if (settings()->mode == mode_unlink_refused && !own && fault_this()) return fault(settings()->refusal);
  const int status = unlinkat(settings()->backing, below(path), 0);
  if (status == 0 && settings()->mode == mode_unlink_eio && !own && fault_this()) return fault(EIO);
  return result(status);
}

static int fault_rename(const char* from, const char* to, unsigned int flags) {
  if (down()) return -EIO;
  const enum mode mode = settings()->mode;
  if (flags & ~(mode == mode_noreplace_eio ? RENAME_NOREPLACE : 0u)) return -EINVAL;
  const bool faultable =
      (mode == mode_rename_eio || mode == mode_noreplace_eio || mode == mode_rename_refused) && !hiding_name(to);
  const bool faulted = faultable && fault_this();
  if (faulted && mode == mode_rename_refused) return fault(settings()->refusal);
  if (faulted && settings()->copy_first) copy_to(from, to);
  const int status = renameat2(settings()->backing, below(from), settings()->backing, below(to), flags);
  if (status == 0 && faulted) return fault(EIO);
  return result(status);
}

static int fault_link(const char* from, const char* to) {
  if (down()) return -EIO;
  const enum mode mode = settings()->mode;
  if (mode != mode_unlink_eio && mode != mode_link_eexist && mode != mode_unlink_refused) return -EPERM;
  const bool faulted = mode == mode_link_eexist && fault_this();
  if (faulted && settings()->copy_first) copy_to(from, to);
  const int status = linkat(settings()->backing, below(from), settings()->backing, below(to), 0);
  if (status == 0 && faulted) return fault(EEXIST);
  return result(status);
}

// Returns once the hold flag is gone. Waits on inotify, not on a clock: a test's verdict may rest on
// the held file not being read before it removes the flag. Each waiting call has a watch of its own.
static void wait_for_release(const char* flag) {
  const int events = inotify_init1(IN_CLOEXEC);
  if (events < 0) return;
  // A watch on a flag already gone fails: the file is let go.
  while (inotify_add_watch(events, flag, IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB) >= 0) {
    char buffer[4096];
    if (read(events, buffer, sizeof buffer) < 0 && errno != EINTR) break;
  }
  close(events);
}

static void hold_if_named(const char* path) {
  const struct settings* chosen = settings();
  if (chosen->held[0] != '\0' && strcmp(below(path), chosen->held) == 0) wait_for_release(chosen->hold_flag);
}

// Made before the mount, so that no open of the held path comes before it.
static bool make_hold_flag(struct settings* chosen, const char* backing_path) {
  if (snprintf(chosen->hold_flag, sizeof chosen->hold_flag, "%s.hold", backing_path) >= (int)sizeof chosen->hold_flag) {
    errno = ENAMETOOLONG;
    return false;
  }
  const int flag = open(chosen->hold_flag, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (flag < 0) return false;
  close(flag);
  return true;
}

static int fault_open(const char* path, struct fuse_file_info* file) {
  hold_if_named(path);
  if (down()) return -EIO;
  const int fd = openat(settings()->backing, below(path), file->flags | O_CLOEXEC);
  if (fd < 0) return -errno;
  file->fh = (uint64_t)fd;
  return 0;
}

static int fault_create(const char* path, mode_t mode, struct fuse_file_info* file) {
  if (down()) return -EIO;
  const int fd = openat(settings()->backing, below(path), file->flags | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  file->fh = (uint64_t)fd;
  return 0;
}

static int fault_read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* file) {
  if (down()) return -EIO;
  (void)path;
  const ssize_t count = pread((int)file->fh, buffer, size, offset);
  return count < 0 ? -errno : (int)count;
}

static int fault_write(const char* path, const char* buffer, size_t size, off_t offset,
                       struct fuse_file_info* file) {
  if (down()) return -EIO;
  (void)path;
  const ssize_t count = pwrite((int)file->fh, buffer, size, offset);
  return count < 0 ? -errno : (int)count;
}

static int fault_truncate(const char* path, off_t size, struct fuse_file_info* file) {
  if (down()) return -EIO;
  if (file) return result(ftruncate((int)file->fh, size));
  const int fd = openat(settings()->backing, below(path), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  const int status = result(ftruncate(fd, size));
  close(fd);
  return status;
}

static int fault_utimens(const char* path, const struct timespec times[2], struct fuse_file_info* file) {
  if (down()) return -EIO;
  if (file) return result(futimens((int)file->fh, times));
  return result(utimensat(settings()->backing, below(path), times, AT_SYMLINK_NOFOLLOW));
}

static int fault_chmod(const char* path, mode_t mode, struct fuse_file_info* file) {
  if (down()) return -EIO;
  if (file) return result(fchmod((int)file->fh, mode));
  return result(fchmodat(settings()->backing, below(path), mode, 0));
}

static int fault_fsync(const char* path, int data_only, struct fuse_file_info* file) {
  if (down()) return -EIO;
  (void)path;
  return result(data_only ? fdatasync((int)file->fh) : fsync((int)file->fh));
}

static int fault_release(const char* path, struct fuse_file_info* file) {
  (void)path;
  close((int)file->fh);
  return 0;
}

static const struct fuse_operations operations = {
    .init = fault_init,
    .getattr = fault_getattr,
    .readdir = fault_readdir,
    .mkdir = fault_mkdir,
    .rmdir = fault_rmdir,
    .unlink = fault_unlink,
    .rename = fault_rename,
    .link = fault_link,
    .open = fault_open,
    .create = fault_create,
    .read = fault_read,
    .write = fault_write,
    .truncate = fault_truncate,
    .utimens = fault_utimens,
    .chmod = fault_chmod,
    .fsync = fault_fsync,
    .release = fault_release,
};

int main(int argc, char* argv[]) {
  if (argc < 4) {
    fprintf(stderr,
            "usage: %s pass|rename-eio|unlink-eio|noreplace-eio|link-eexist|unlink-refused|rename-refused"
            "[,no-ino][,down][,nlink1][,eperm][,copy-first][,skip=N][,once][,hold=PATH]"
            " BACKING MOUNTPOINT [FUSE OPTIONS]\n",
            argv[0]);
    return 2;
  }
  struct settings chosen = {.mode = mode_pass, .backing = -1, .use_ino = true, .refusal = EIO};
  char* words = argv[1];
  const char* mode = strsep(&words, ",");
  if (strcmp(mode, "rename-eio") == 0) chosen.mode = mode_rename_eio;
  else if (strcmp(mode, "unlink-eio") == 0) chosen.mode = mode_unlink_eio;
  else if (strcmp(mode, "noreplace-eio") == 0) chosen.mode = mode_noreplace_eio;
  else if (strcmp(mode, "link-eexist") == 0) chosen.mode = mode_link_eexist;
  else if (strcmp(mode, "unlink-refused") == 0) chosen.mode = mode_unlink_refused;
  else if (strcmp(mode, "rename-refused") == 0) chosen.mode = mode_rename_refused;
  else if (strcmp(mode, "pass") != 0) {
    fprintf(stderr, "%s: unknown mode %s\n", argv[0], mode);
    return 2;
  }
  for (const char* flag; (flag = strsep(&words, ","));) {
    if (strcmp(flag, "no-ino") == 0) chosen.use_ino = false;
    else if (strcmp(flag, "down") == 0) chosen.goes_down = true;
    else if (strcmp(flag, "nlink1") == 0) chosen.one_link_shown = true;
    else if (strcmp(flag, "eperm") == 0) chosen.refusal = EPERM;
    else if (strcmp(flag, "copy-first") == 0) chosen.copy_first = true;
    else if (strcmp(flag, "once") == 0) chosen.once = true;
    else if (strncmp(flag, "skip=", 5) == 0) chosen.skip = strtol(flag + 5, NULL, 10);
    else if (strncmp(flag, "hold=", 5) == 0) snprintf(chosen.held, sizeof chosen.held, "%s", flag + 5);
    else {
      fprintf(stderr, "%s: unknown flag %s\n", argv[0], flag);
      return 2;
    }
  }
  // Absolute: the daemon leaves the folder it was started in.
  char backing_path[PATH_MAX];
  if (!realpath(argv[2], backing_path) ||
      snprintf(chosen.down_flag, sizeof chosen.down_flag, "%s.down", backing_path) >= (int)sizeof chosen.down_flag) {
    fprintf(stderr, "%s: cannot use %s: %s\n", argv[0], argv[2], strerror(errno));
    return 1;
  }
  if (chosen.held[0] != '\0' && !make_hold_flag(&chosen, backing_path)) {
    fprintf(stderr, "%s: cannot make %s.hold: %s\n", argv[0], backing_path, strerror(errno));
    return 1;
  }
  // Opened before the mount, which may hide the backing folder's path.
  chosen.backing = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (chosen.backing < 0) {
    fprintf(stderr, "%s: cannot open %s: %s\n", argv[0], argv[2], strerror(errno));
    return 1;
  }
  // What fuse_main reads: the program's name, the mount point and the options.
  argv[2] = argv[0];
  return fuse_main(argc - 2, argv + 2, &operations, &chosen);
}
