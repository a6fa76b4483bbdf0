#pragma once
// The X server's time of each button press. GLFW hands a press on without the time the server
// gave it, and the frame that reads it may come long after; so before GLFW takes the events,
// the host looks at the presses still in Xlib's queue, without taking them, and GLFW's button
// callback then takes their times in the same order. A press the look missed (one that reached
// the queue while GLFW was reading) gets the latest server time seen, moved on by the time
// since then; the same estimate dates anything else on the presses' clock.
//
// Threads: the GUI thread, the one that uses the connection.
#include <cstdint>
#include <deque>
#include <optional>

struct _XDisplay;

namespace toolkit {

class ServerTimes {
 public:
  // Notes the button presses on `window` now in Xlib's queue, after reading what the connection
  // holds without waiting for more. `now` is the host's clock in seconds. Forgets what the last
  // look noted and no callback took.
  void look(_XDisplay* display, unsigned long window, double now);
  // The server time of the next noted press of X button `button` (1 left, 2 middle, 3 right),
  // or the estimate; none before any event with a time was seen.
  std::optional<std::uint32_t> take(unsigned int button, double now);
  // The server's clock at `now`: the latest server time seen, moved on by the time since it was
  // seen; none before any event with a time was seen.
  std::optional<std::uint32_t> estimate(double now) const;

  // The look's own, called by Xlib for each queued event.
  void note(unsigned int type, unsigned long window, unsigned int button, std::uint32_t time);

 private:
  struct Press {
    unsigned int button;
    std::uint32_t time;
  };
  unsigned long window_ = 0;
  std::deque<Press> presses_;
  std::optional<std::uint32_t> latest_;
  double latest_seen_ = 0.0;
  double now_ = 0.0;
};

}  // namespace toolkit
