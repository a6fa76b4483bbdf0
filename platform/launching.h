#pragma once
// Starting other programs, always without a shell: the arguments reach the program
// exactly as given, so no path can turn into a command. A child starts with no signal blocked
// and SIGPIPE at its default, whatever this program does with them for itself.
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace platform {

struct Finished {
  // 0..255; 128 + signal number when killed by a signal; nothing when the status could not
  // be seen (the system reaped the child itself: SIGCHLD ignored).
  std::optional<int> exit_status = 0;
  std::string output;  // everything it wrote to standard output
};

// Gives the child-exit signal its default handling back. A program started with it ignored
// (the disposition is inherited) has its children reaped by the system, and no exit status of
// theirs can be read. Call at start, before any thread exists: the disposition is the process's.
void reset_child_signal();

// Ends, from another thread, the child that run_and_capture is waiting for. Shared between
// the waiting thread and the one that may stop it; its mutex guards both fields.
class ChildStopper {
 public:
  // Sends SIGTERM to the child if one runs, and to any child started later. Any thread.
  void stop();
  // The running child's process id; 0 before it starts and once it has exited. Any thread.
  int child_pid();

 private:
  friend class ChildWatch;
  std::mutex mutex_;
  int pid_ = 0;  // the running child, not yet reaped; 0 when none
  bool stopped_ = false;
};

// Runs the program (looked up on PATH) with the arguments and waits for it.
// ENOENT when no such program is installed. Blocks the calling thread. The child
// gets SIGTERM when the calling thread ends, so it never outlives the process, even
// when that is killed; `stopper`, when given, can end it earlier.
std::expected<Finished, OsError> run_and_capture(const std::vector<std::string>& command,
                                                 ChildStopper* stopper = nullptr);

// Starts the program and returns at once; a detached reaper thread waits for it, so no
// zombie is left behind, and then calls `on_exit`, when given, with its exit status (as
// Finished::exit_status, nothing when it could not be seen). `on_exit` runs on the reaper
// thread: it must not touch state that belongs to another thread. Any thread.
std::expected<void, OsError> start_detached(const std::vector<std::string>& command,
                                            std::function<void(std::optional<int> exit_status)> on_exit = {});

}  // namespace platform
