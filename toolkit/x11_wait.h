#pragma once
// The frame loop's sleep: it waits on the X connection and on a wake-up descriptor of its own
// together. Other threads wake the loop through the descriptor, never through Xlib (GLFW's empty
// event is a request to the X server sent from the calling thread), so the GUI thread is the one
// thread that talks to the X server, and a broken connection is only ever found there, where
// its end can run (x11_errors.h).
//
// Threads: wake() from any thread; the rest on the GUI thread.
#include <chrono>
#include <optional>

struct _XDisplay;

namespace toolkit {

class LoopWaker {
 public:
  // Fails (false from valid()) only when the system has no descriptor left.
  LoopWaker();
  ~LoopWaker();
  LoopWaker(const LoopWaker&) = delete;
  LoopWaker& operator=(const LoopWaker&) = delete;

  bool valid() const { return fd_ >= 0; }
  // Ends the current or the next wait. Any thread; no allocation, no lock.
  void wake() const;
  // Sleeps until the X connection has something to read, wake() is called or `timeout` passes
  // (none: no limit). Returns at once when Xlib already holds events. The caller then lets GLFW
  // take the events.
  void wait(_XDisplay* display, std::optional<std::chrono::nanoseconds> timeout) const;

 private:
  int fd_ = -1;
};

}  // namespace toolkit
