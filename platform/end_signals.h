#pragma once
// The ways a desktop session ends a program from outside: SIGTERM (a logout, a shutdown, kill),
// SIGINT (Ctrl+C in its terminal) and SIGHUP (that terminal closed). None of them may cut the
// program off in the middle of moving a photo's files, so no handler runs for them: the three
// stay blocked in every thread, and one thread of their own takes them with sigwait and asks the
// program to end as a window close does. The program then ends by that same signal, so whoever
// started it sees it ended by the signal. An end that no signal began (the window closed, the
// display went) is told by `end_begun` and gets the same bound.
//
// A logout sends two at once (systemd: SIGTERM, then SIGHUP), and a script may send one twice:
// more of them within `same_end` of the first are the same end. Of signals that arrive together,
// before the signal thread has taken one, the end goes by the first of SIGTERM, SIGINT, SIGHUP:
// the system does not keep their order. A signal later than that, or an end that takes longer
// than the grace time from its beginning, forces the end: the process ends by that signal (the
// first one for the grace time, exit status 1 when none came) as soon as no ForcedEndHold is
// open, and after `hold_bound` whatever the holders do. A signal ignored when the program
// started (nohup, a background job) stays ignored.
//
// Threads: construct once, first thing in main, before any other thread exists, so that every
// later thread inherits the blocked mask. `on_end` runs on the signal thread (an ordinary thread,
// not a signal handler); the other calls are for any thread. A second thread of its own keeps
// the grace time. The forced end takes no lock.
#include <chrono>
#include <functional>
#include <memory>

namespace platform {

struct EndTiming {
  std::chrono::milliseconds grace = std::chrono::seconds(10);
  std::chrono::milliseconds same_end = std::chrono::seconds(1);
  std::chrono::milliseconds hold_bound = std::chrono::seconds(5);
};

class EndSignals {
 public:
  // Blocks the three signals and starts the signal thread; a thread that cannot be started ends
  // the process with "failed to spawn thread" and exit code 101.
  explicit EndSignals(EndTiming timing = {});
  // Stops calling `on_end`; the signal thread stays until the process ends.
  ~EndSignals();
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

  // Called once, when the first of the signals arrives, and at once when one arrived before.
  void on_end(std::function<void()> wake);
  // The first signal that arrived; 0 while none has.
  int received() const;
  // Ends the process by the signal that arrived, with its default action; returns when none has.
  void end_by_received_signal() const;
  // The end has begun without a signal: the window closed, or the display went. The grace time
  // runs from the first call or the first signal, whichever came first; later calls do nothing.
  void end_begun();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// Work that a forced end must not cut in half, such as the moves of one photo's files (a RAW
// file and its twins): while one is open, a forced end waits for it, up to the hold bound. Once
// a forced end has begun, a new hold never opens: its constructor waits for the process to end.
// Any thread; holds of several threads may overlap. Process-wide, as the end is the process's.
class ForcedEndHold {
 public:
  ForcedEndHold();
  ~ForcedEndHold();
  ForcedEndHold(const ForcedEndHold&) = delete;
  ForcedEndHold& operator=(const ForcedEndHold&) = delete;
};

}  // namespace platform
