#pragma once
// The native window as other X clients see it: its id, for attaching another program's dialog
// to it, the windows that such dialogs attached, the frame the window manager put around it and
// whether the manager holds it full screen.
// GUI thread only (GLFW's X connection).
#include <cstddef>
#include <cstdint>
#include <optional>

struct GLFWwindow;

namespace toolkit {

// The X window of a GLFW window; nullopt when GLFW does not run on X.
std::optional<std::uint64_t> x11_window_id(GLFWwindow* window);

// Makes the managed windows of process `pid` transient for `window`, as a dialog started with
// the window's id would have asked for itself (some pickers take the id and ignore it). True
// when the process has such a window, attached now or before; false while it has none on screen.
bool attach_process_windows(GLFWwindow* window, int pid);

// Asks the window manager to activate (raise, de-iconify, focus) every managed window that is
// transient for `window`. Returns how many it asked for; 0 without an EWMH window manager.
std::size_t activate_transient_windows(GLFWwindow* window);

// The window manager's frame around `window`, in pixels; zeros while the manager has set none.
// A read of _NET_FRAME_EXTENTS. With `wait`, a manager that has not set it yet is asked to and
// given half a second; the wait ends early when the window is gone. (GLFW's own query waits for
// the manager's answer too, for ever when the window was destroyed from outside.)
struct FrameExtents {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};
FrameExtents frame_extents(GLFWwindow* window, bool wait);

// Whether the window manager lists `window` as full screen (_NET_WM_STATE_FULLSCREEN). GLFW calls
// the window windowed as soon as it has asked to leave full screen, while the manager keeps it
// screen-sized until it has answered, and sets a maximized window's flags only then.
bool manager_full_screen(GLFWwindow* window);

}  // namespace toolkit
