// The server times of queued button presses (x11_press_times.h).
#include "toolkit/x11_press_times.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>

namespace toolkit {
namespace {

// Notes the event and keeps it where it is: XCheckIfEvent then walks the whole queue, reading
// what the connection holds on the way, and never waits.
Bool note_event(Display*, XEvent* event, XPointer user_data) {
  auto* times = reinterpret_cast<ServerTimes*>(user_data);
  switch (event->type) {
    case ButtonPress:
    case ButtonRelease:
      times->note(event->type, event->xbutton.window, event->xbutton.button, static_cast<std::uint32_t>(event->xbutton.time));
      break;
    case MotionNotify:
      // Motion and keys pass button 0: they only bring the server clock up to date.
      times->note(event->type, event->xmotion.window, 0, static_cast<std::uint32_t>(event->xmotion.time));
      break;
    case KeyPress:
    case KeyRelease:
      times->note(event->type, event->xkey.window, 0, static_cast<std::uint32_t>(event->xkey.time));
      break;
    default:
      break;
  }
  return False;
}

}  // namespace

void ServerTimes::look(Display* display, unsigned long window, double now) {
  // The window and time are set before the walk, because note() reads both for each event.
  window_ = window;
  now_ = now;
  presses_.clear();
  XEvent unused;
  XCheckIfEvent(display, &unused, note_event, reinterpret_cast<XPointer>(this));
}

void ServerTimes::note(unsigned int type, unsigned long window, unsigned int button, std::uint32_t time) {
  // Events of any window on the connection move the clock, and the last one in the queue wins.
  latest_ = time;
  latest_seen_ = now_;
  // Wheel steps arrive as buttons 4 and up and are left out.
  if (type == ButtonPress && window == window_ && button >= Button1 && button <= Button3)
    presses_.push_back({button, time});
}

std::optional<std::uint32_t> ServerTimes::take(unsigned int button, double now) {
  // The oldest press of that button goes first: with left 100, right 120, left 150 noted, two left
  // takes give 100, then 150.
  const auto found = std::ranges::find(presses_, button, &Press::button);
  if (found == presses_.end()) return estimate(now);
  const std::uint32_t time = found->time;
  presses_.erase(found);
  return time;
}

std::optional<std::uint32_t> ServerTimes::estimate(double now) const {
  if (!latest_) return std::nullopt;
  const double since = std::max(0.0, now - latest_seen_);
  // A time of 5000 seen at 2.0 s gives 5250 at 2.25 s. The unsigned sum wraps at 32 bits, as the
  // server's millisecond clock does.
  return static_cast<std::uint32_t>(*latest_ + static_cast<std::uint32_t>(std::llround(since * 1000.0)));
}

}  // namespace toolkit
