// The frame loop's wait on the X connection and its wake-up descriptor (x11_wait.h).
#include "toolkit/x11_wait.h"

#include <X11/Xlib.h>

#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace toolkit {

LoopWaker::LoopWaker() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LoopWaker::~LoopWaker() {
  if (fd_ >= 0) close(fd_);
}

void LoopWaker::wake() const {
  const std::uint64_t one = 1;
  // A full counter already wakes the loop.
  [[maybe_unused]] const auto written = write(fd_, &one, sizeof one);
}

void LoopWaker::wait(Display* display, std::optional<std::chrono::nanoseconds> timeout) const {
  // XPending flushes what is still to be sent and counts events Xlib read while waiting for a
  // reply; those would never make the socket readable again.
  if (XPending(display) > 0) return;
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {fd_, POLLIN, 0}};
  timespec limit{};
  if (timeout) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*timeout);
    limit.tv_sec = static_cast<time_t>(seconds.count());
    limit.tv_nsec = static_cast<long>((*timeout - seconds).count());
  }
  // An interrupted wait just returns: the loop looks at its work again and comes back.
  if (ppoll(fds, 2, timeout ? &limit : nullptr, nullptr) <= 0) return;
  if (fds[1].revents & POLLIN) {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read_bytes = read(fd_, &count, sizeof count);
  }
}

}  // namespace toolkit
