#pragma once
// X errors about the window. Xlib's default error handler ends the process (exit status 1) at
// the first error, so a window destroyed from outside would end it before the exit hook could
// save anything. While an XErrorWatch lives, an error about the watched window marks the window
// lost instead, and the frame loop ends through its usual exit path. Every other error still
// goes to the handler that was installed before, until the window is lost; from then on the
// teardown's own requests on the vanished window fail too, and every error is ignored.
//
// Threads: Xlib calls the handler on whichever thread reads the error off the connection; the
// state it writes is atomic. Make one watch at a time, on the GUI thread.
#include <functional>
#include <string>

struct GLFWwindow;
struct _XDisplay;

namespace toolkit {

class XErrorWatch {
 public:
  // Installs the handler; construct it before glfwInit, so that it outlives glfwTerminate,
  // whose requests on a lost window fail as well.
  XErrorWatch();
  // Puts back the handler that was installed before.
  ~XErrorWatch();
  XErrorWatch(const XErrorWatch&) = delete;
  XErrorWatch& operator=(const XErrorWatch&) = delete;

  // Watches the GLFW window from now on.
  void watch(GLFWwindow* window);
  // Whether an error said that the watched window is gone.
  bool window_lost() const;
};

// The X connection breaking: the server ended, as at the end of a desktop session. Xlib would
// print its own line and exit(1) there and then, wherever the program was. While a
// DisplayLossEnd lives, the break prints "The display connection was lost: display NAME" on
// stderr, runs `end` (the exit hook: no frame is drawn, nothing touches the connection again)
// and exits the process with status 1. It never returns into Xlib.
//
// Threads: the break is found by the thread that uses the connection, which is the GUI thread
// alone (x11_wait.h). Make one at a time, on the GUI thread, after glfwInit.
class DisplayLossEnd {
 public:
  explicit DisplayLossEnd(_XDisplay* display);
  ~DisplayLossEnd();
  DisplayLossEnd(const DisplayLossEnd&) = delete;
  DisplayLossEnd& operator=(const DisplayLossEnd&) = delete;

  // What the break runs before the exit; none clears it.
  void set_end(std::function<void()> end) { end_ = std::move(end); }

  // The handler's own: runs the end and exits.
  [[noreturn]] void lost();

 private:
  _XDisplay* display_;
  std::string name_;
  std::function<void()> end_;
  int (*previous_io_handler_)(_XDisplay*) = nullptr;
};

}  // namespace toolkit
