#pragma once
// The way out of full screen. The host asks GLFW to leave it and to put the window back where
// it was, and GLFW reports a plain window from that request on; the window manager answers in
// steps of its own (openbox takes full screen off first, leaving the window screen-sized with
// neither flag, and maximizes a window that was maximized a moment later). Until the window is
// back, maximized or where it was, it still counts as full screen, so that no step of the way
// is taken for a window the user sized. A window that was maximized is back only maximized:
// where it was is then the maximized box, which is no size of the user's. Pure; the host calls
// it on the GUI thread.

namespace toolkit {

// The window's inner area in pixels of the screen.
struct WindowBox {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowBox&) const = default;
};

struct FullScreenExit {
  WindowBox back;     // where the window was before full screen
  double give_up_at;  // seconds on the host's clock: past it, a manager that put it elsewhere has answered
  bool was_maximized = false;
};

// How long a manager may take to answer.
inline constexpr double full_screen_exit_seconds = 5.0;

// Whether the window is still on its way out at `seconds`: neither maximized nor at `back` (nor
// anywhere, when it was maximized).
bool still_leaving(const FullScreenExit& exit, const WindowBox& now, bool maximized, double seconds);

}  // namespace toolkit
