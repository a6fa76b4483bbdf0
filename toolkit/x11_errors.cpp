// The X error handler of XErrorWatch (x11_errors.h).
#include "toolkit/x11_errors.h"

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>

#include <atomic>

// glfw3native.h would pull in the XRandR headers for this one declaration.
extern "C" Window glfwGetX11Window(GLFWwindow* window);

namespace toolkit {
namespace {

// Xlib's handler takes no user data, so the watch's state lives here; XErrorWatch is the only
// writer besides the handler.
std::atomic<XID> watched_window{0};
std::atomic<bool> lost{false};
XErrorHandler previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* error) {
  const XID window = watched_window.load();
  const bool about_window = window != 0 && error->resourceid == window &&
                            (error->error_code == BadWindow || error->error_code == BadDrawable);
  if (about_window) lost.store(true);
  if (lost.load()) return 0;
  return previous_handler ? previous_handler(display, error) : 0;
}

}  // namespace

XErrorWatch::XErrorWatch() {
  watched_window.store(0);
  lost.store(false);
  previous_handler = XSetErrorHandler(on_x_error);
}

XErrorWatch::~XErrorWatch() {
  XSetErrorHandler(previous_handler);
  previous_handler = nullptr;
  watched_window.store(0);
}

void XErrorWatch::watch(GLFWwindow* window) { watched_window.store(window ? glfwGetX11Window(window) : 0); }

bool XErrorWatch::window_lost() const { return lost.load(); }

}  // namespace toolkit
