#pragma once
// Test-only fault injection: makes the next N calls of one operation fail with a
// chosen errno, so rollback and recovery paths can be tested deterministically
// (tests run as root, where permissions cannot provoke failures).
//
// Thread-safe. Unarmed, every check is one relaxed atomic load.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform::fault {

// `rename` fails a whole rename call; `exclusive_rename` and `hard_link` fail only the
// first two forms of a rename that never replaces, as a file system that refuses them does;
// `reserved_rename` is the third form's rename onto the name it reserved, and
// `unlink_after_link` the second form's removal of the old name. `old_folder_listing` is the
// listing of the old name's folder that the clean-up of a failed form reads before it removes
// anything.
enum class Operation {
  rename, mkdir, rmdir, stat, open, read, spawn, exclusive_rename, hard_link, reserved_rename, unlink_after_link,
  old_folder_listing
};
inline constexpr int operation_count = 12;

// `carried_out`: the call is made, and then reported failed all the same, as a network file
// system does that repeats a call whose answer was lost. Only the single system calls of a
// rename that never replaces, and the look at an entry, can be carried out; others just fail.
// `carried_out_unseen`: the same, and until `clear` the move's looks at the names of the call see
// them as they were before it, as through a FUSE or NFS cache that only a successful call updates.
// `carried_out_stale`: the same, and the listings of their folders too, as a kept listing shows.
enum class Effect { none, carried_out, carried_out_unseen, carried_out_stale };

// Fail `count` calls of `operation` with `error`, after letting `skip` calls pass.
void inject(Operation operation, int count, int error, int skip = 0, Effect effect = Effect::none);
// Disarm every operation.
void clear();

struct Injected {
  int error = 0;
  Effect effect = Effect::none;
};
// Called by the OS layer before each call: the failure to report, if armed.
std::optional<Injected> take_call(Operation operation);
// The same for a call that fails without being made: the errno to fail with, if armed.
std::optional<int> take(Operation operation);

// What a look at an entry, links not followed, found there.
struct Look {
  bool present = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
};
// Kept by the OS layer just before a call failed as `carried_out_unseen`: what looks at `path`
// report from then on.
void keep_unseen(const std::string& path, Look look);
// What a look at `path` reports in place of the file system, if anything.
std::optional<Look> unseen_look(const std::string& path);
// As keep_unseen, and the listing of the folder of `path` shows its name as `look` too.
void keep_stale(const std::string& path, Look look);
// What the listing of its folder reports under the name of `path` in place of the file system.
std::optional<Look> stale_listing(const std::string& path);

// Runs `hook` with the source path at the start of every rename that never replaces, on the
// renaming thread, so a test can hold a move up as a stuck file system does; empty: none.
void set_rename_hook(std::function<void(const std::string& from)> hook);
// Called by the OS layer at the start of such a rename.
void run_rename_hook(const std::string& from);

// Arms on construction, disarms every operation on destruction.
class ScopedFault {
 public:
  ScopedFault(Operation operation, int count, int error, int skip = 0, Effect effect = Effect::none) {
    inject(operation, count, error, skip, effect);
  }
  ~ScopedFault() { clear(); }
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;
};

}  // namespace platform::fault
