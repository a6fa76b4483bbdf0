#pragma once
// Starting other programs, always without a shell: the arguments reach the program
// exactly as given, so no path can turn into a command.
#include <expected>
#include <string>
#include <vector>

#include "platform/error.h"

namespace platform {

struct Finished {
  int exit_status = 0;       // 0..255; 128 + signal number when killed by a signal
  std::string output;        // everything it wrote to standard output
};

// Runs the program (looked up on PATH) with the arguments and waits for it.
// ENOENT when no such program is installed. Blocks the calling thread.
std::expected<Finished, OsError> run_and_capture(const std::vector<std::string>& command);

// Starts the program and returns at once; a detached reaper waits for it, so no
// zombie is left behind. Any thread.
std::expected<void, OsError> start_detached(const std::vector<std::string>& command);

}  // namespace platform
