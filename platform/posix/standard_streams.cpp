// Standard descriptors and stderr lines (standard_streams.h).
#include "platform/standard_streams.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform {

void prepare_standard_streams() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is this one, as every lower one is open by now.
    const int opened = ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != descriptor) ::close(opened);
  }
  ::signal(SIGPIPE, SIG_IGN);
}

void write_error_line(std::string_view line, std::chrono::milliseconds patience) {
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {const_cast<char*>("\n"), 1}};
  iovec* next = parts;
  int left = 2;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (left > 0) {
    if (next->iov_len == 0) {
      ++next;
      --left;
      continue;
    }
    // A pipe nobody reads blocks a write: wait for room only as long as allowed.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd room{STDERR_FILENO, POLLOUT, 0};
    const int ready = ::poll(&room, 1, static_cast<int>(std::max<long long>(0, wait.count())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (room.revents & POLLOUT) == 0) return;
    // At most PIPE_BUF bytes, which a pipe with room takes whole without blocking.
    iovec chunk[2] = {next[0], left > 1 ? next[1] : iovec{}};
    std::size_t budget = PIPE_BUF;
    chunk[0].iov_len = std::min(chunk[0].iov_len, budget);
    budget -= chunk[0].iov_len;
    chunk[1].iov_len = std::min(chunk[1].iov_len, budget);
    const ssize_t written = ::writev(STDERR_FILENO, chunk, chunk[1].iov_len > 0 ? 2 : 1);
    if (written < 0) {
      // A descriptor left non-blocking by whoever started the program: room is waited for above.
      if (errno == EINTR || (errno == EAGAIN && std::chrono::steady_clock::now() < deadline)) continue;
      return;
    }
    auto count = static_cast<std::size_t>(written);
    while (left > 0 && count >= next->iov_len) {
      count -= next->iov_len;
      ++next;
      --left;
    }
    if (left > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + count;
      next->iov_len -= count;
    }
  }
}

}  // namespace platform
