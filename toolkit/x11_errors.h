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
struct GLFWwindow;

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

}  // namespace toolkit
