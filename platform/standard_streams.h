#pragma once
// The program's standard descriptors and its one way to say something on stderr. A message
// that cannot be written (a pipe whose reader has gone, a full disk, a closed descriptor) is
// dropped: saying it must never end the program or keep it from saving.
#include <chrono>
#include <string_view>

namespace platform {

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null, so that no file the
// program opens later takes their number and receives its messages. Then ignores SIGPIPE, so a
// write to a pipe whose reader has gone fails with EPIPE instead of ending the process; the
// programs it starts get the default back (launching.h). Call first thing in main, before
// anything opens a file or starts a thread: both are the process's.
void prepare_standard_streams();

// Writes `line` and a newline to stderr with plain writes: no stdio, no lock, no allocation,
// so the signal thread may call it while another thread is stuck in a write of its own. Waits
// at most `patience` for room in a pipe that nobody reads (0: does not wait); what does not fit
// in that time, and any failure, is dropped. Any thread.
void write_error_line(std::string_view line, std::chrono::milliseconds patience = std::chrono::seconds(1));

}  // namespace platform
