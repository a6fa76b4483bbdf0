// The X error handlers of XErrorWatch and DisplayLossEnd (x11_errors.h).
#include "toolkit/x11_errors.h"

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>

#include <fmt/format.h>

#include <atomic>

#include <unistd.h>

#include "platform/standard_streams.h"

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

namespace toolkit {
namespace {

// Xlib's own handler prints its line first; the exit handler below says it in our words.
int quiet_io_error(Display*) { return 0; }

void on_connection_lost(Display*, void* user_data) { static_cast<DisplayLossEnd*>(user_data)->lost(); }

// Every message went out unbuffered (standard_streams.h): nothing to flush.
[[noreturn]] void exit_without_xlib() {
  // exit() would run the destructors of statics while the workers still run.
  _exit(1);
}

[[noreturn]] void default_connection_lost(Display*, void*) { exit_without_xlib(); }

}  // namespace

DisplayLossEnd::DisplayLossEnd(Display* display)
    : display_(display), name_(display ? DisplayString(display) : "") {
  previous_io_handler_ = XSetIOErrorHandler(quiet_io_error);
  if (display_) XSetIOErrorExitHandler(display_, on_connection_lost, this);
}

DisplayLossEnd::~DisplayLossEnd() {
  if (display_) XSetIOErrorExitHandler(display_, default_connection_lost, nullptr);
  XSetIOErrorHandler(previous_io_handler_);
}

void DisplayLossEnd::lost() {
  platform::write_error_line(fmt::format("The display connection was lost: display {}", name_));
  // Once: a break found again inside the end must not run it twice.
  auto end = std::move(end_);
  end_ = nullptr;
  if (end) end();
  exit_without_xlib();
}

}  // namespace toolkit
