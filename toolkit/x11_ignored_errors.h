#pragma once
// X errors dropped for a scope: a window of another client may close while it is being looked
// at, and Xlib's handler would end the process on that BadWindow. Earlier errors still go to
// the handler they belong to. GUI thread only (GLFW's X connection).
#include <X11/Xlib.h>

namespace toolkit {

class IgnoredXErrors {
 public:
  explicit IgnoredXErrors(Display* display) : display_(display) {
    XSync(display_, False);
    previous_ = XSetErrorHandler(ignore);
  }
  ~IgnoredXErrors() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  IgnoredXErrors(const IgnoredXErrors&) = delete;
  IgnoredXErrors& operator=(const IgnoredXErrors&) = delete;

 private:
  static int ignore(Display*, XErrorEvent*) { return 0; }
  Display* display_;
  XErrorHandler previous_ = nullptr;
};

}  // namespace toolkit
