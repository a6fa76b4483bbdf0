// Finding and activating the windows other programs attached to ours (x11_windows.h).
#include "toolkit/x11_windows.h"
#include "toolkit/x11_ignored_errors.h"

#include <GLFW/glfw3.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>
#include <vector>

// glfw3native.h would pull in the XRandR headers for these two declarations.
extern "C" Display* glfwGetX11Display(void);
extern "C" Window glfwGetX11Window(GLFWwindow* window);

namespace toolkit {
namespace {

// How long a manager that has not taken the window in yet may take to say its frame, as GLFW waits.
constexpr auto frame_extents_wait = std::chrono::milliseconds(500);

// A property of 32-bit items (windows, cardinals): empty when the window lacks it, nothing when
// the read failed (the window is gone).
std::optional<std::vector<unsigned long>> read_long_property(Display* display, Window window, const char* name,
                                                             Atom item_type) {
  const Atom property = XInternAtom(display, name, True);
  if (property == None) return std::vector<unsigned long>{};
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, property, 0, 65536, False, item_type, &type, &format, &count,
                                        &remaining, &data);
  if (status != Success) return std::nullopt;
  std::vector<unsigned long> items;
  if (type == item_type && format == 32 && data) {
    // Format 32 comes back as an array of longs, whatever the size of long.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items.assign(values, values + count);
  }
  if (data) XFree(data);
  return items;
}

std::vector<unsigned long> long_property(Display* display, Window window, const char* name, Atom item_type) {
  return read_long_property(display, window, name, item_type).value_or(std::vector<unsigned long>{});
}

// The windows the window manager manages; empty without an EWMH window manager.
std::vector<unsigned long> managed_windows(Display* display) {
  return long_property(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW);
}

// Whether the window manager lists `name` in _NET_SUPPORTED.
bool manager_supports(Display* display, const char* name) {
  const Atom wanted = XInternAtom(display, name, True);
  if (wanted == None) return false;
  const std::vector<unsigned long> supported = long_property(display, DefaultRootWindow(display), "_NET_SUPPORTED", XA_ATOM);
  return std::ranges::find(supported, wanted) != supported.end();
}

// An EWMH request about `window` with no arguments.
void send_to_manager(Display* display, Window window, const char* name) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, name, False);
  event.xclient.format = 32;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

bool is_transient_for(Display* display, Window candidate, Window owner) {
  Window hint = None;
  return XGetTransientForHint(display, candidate, &hint) && hint == owner;
}

void request_activation(Display* display, Window root, Window target, Window requester) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // on a direct request of the user (a click on our window)
  event.xclient.data.l[1] = CurrentTime;
  event.xclient.data.l[2] = static_cast<long>(requester);
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

}  // namespace

std::optional<std::uint64_t> x11_window_id(GLFWwindow* window) {
  if (!window) return std::nullopt;
  const Window id = glfwGetX11Window(window);
  if (id == None) return std::nullopt;
  return static_cast<std::uint64_t>(id);
}

bool attach_process_windows(GLFWwindow* window, int pid) {
  const std::optional<std::uint64_t> own = x11_window_id(window);
  Display* display = own && pid > 0 ? glfwGetX11Display() : nullptr;
  if (!display) return false;
  IgnoredXErrors ignored(display);
  bool attached = false;
  for (const Window candidate : managed_windows(display)) {
    if (candidate == *own) continue;
    const std::vector<unsigned long> owner_pid = long_property(display, candidate, "_NET_WM_PID", XA_CARDINAL);
    if (owner_pid.size() != 1 || owner_pid.front() != static_cast<unsigned long>(pid)) continue;
    // The window manager sees the change and restacks the window above ours.
    if (!is_transient_for(display, candidate, static_cast<Window>(*own)))
      XSetTransientForHint(display, candidate, static_cast<Window>(*own));
    attached = true;
  }
  return attached;
}

std::size_t activate_transient_windows(GLFWwindow* window) {
  const std::optional<std::uint64_t> own = x11_window_id(window);
  Display* display = own ? glfwGetX11Display() : nullptr;
  if (!display) return 0;
  const Window root = DefaultRootWindow(display);
  IgnoredXErrors ignored(display);
  std::size_t activated = 0;
  for (const Window candidate : managed_windows(display)) {
    if (candidate == *own || !is_transient_for(display, candidate, static_cast<Window>(*own))) continue;
    request_activation(display, root, candidate, static_cast<Window>(*own));
    ++activated;
  }
  return activated;
}

FrameExtents frame_extents(GLFWwindow* window, bool wait) {
  const std::optional<std::uint64_t> own = x11_window_id(window);
  Display* display = own ? glfwGetX11Display() : nullptr;
  if (!display) return {};
  const auto id = static_cast<Window>(*own);
  // No errors are dropped here: a vanished window's BadWindow is what marks it lost (x11_errors.h).
  auto sides = read_long_property(display, id, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  if (wait && sides && sides->empty() && manager_supports(display, "_NET_REQUEST_FRAME_EXTENTS")) {
    send_to_manager(display, id, "_NET_REQUEST_FRAME_EXTENTS");
    const auto deadline = std::chrono::steady_clock::now() + frame_extents_wait;
    while (sides && sides->empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      sides = read_long_property(display, id, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    }
  }
  if (!sides || sides->size() != 4) return {};
  const auto pixels = [](unsigned long value) { return static_cast<int>(std::min<unsigned long>(value, INT_MAX)); };
  // The property's order is left, right, top, bottom.
  return {pixels((*sides)[0]), pixels((*sides)[2]), pixels((*sides)[1]), pixels((*sides)[3])};
}

bool manager_full_screen(GLFWwindow* window) {
  const std::optional<std::uint64_t> own = x11_window_id(window);
  Display* display = own ? glfwGetX11Display() : nullptr;
  if (!display) return false;
  const Atom full_screen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", True);
  if (full_screen == None) return false;
  // As for the frame, errors are not dropped: a vanished window's is what marks it lost.
  const std::vector<unsigned long> states = long_property(display, static_cast<Window>(*own), "_NET_WM_STATE", XA_ATOM);
  return std::ranges::find(states, full_screen) != states.end();
}

}  // namespace toolkit
