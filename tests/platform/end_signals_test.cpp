// The end signals, each case in a child process of its own: the wake, the end by the signal
// itself, a second signal or the grace time cutting a stuck end short, and a signal the program
// was started with ignored.
#include "platform/end_signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

enum class AfterWake { end_normally, hang };

struct Case {
  const char* name;
  std::vector<int> ignored_at_start;
  std::vector<int> sent;          // each after the child is ready, the later ones after the wake
  AfterWake after_wake;
  std::optional<int> woken_by;    // the signal the child reports as received; none: never woken
  int ends_by;                    // the signal that ends the child
  std::chrono::milliseconds within;
};

class Child {
 public:
  Child(const Case& c) {
    int ready[2], woken[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(woken), 0);
    pid_ = ::fork();
    if (pid_ == 0) run(c, ready[1], woken[1]);
    ::close(ready[1]);
    ::close(woken[1]);
    ready_ = ready[0];
    woken_ = woken[0];
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(ready_);
    ::close(woken_);
  }

  pid_t pid() const { return pid_; }
  bool wait_ready() { return read_byte(ready_, 5000).has_value(); }
  // The signal the child's wake saw, or nothing within `timeout_ms`.
  std::optional<int> wait_woken(int timeout_ms) { return read_byte(woken_, timeout_ms); }
  // The signal that ended the child, 0 for a plain exit; reaps it.
  int wait_end() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

 private:
  [[noreturn]] static void run(const Case& c, int ready, int woken) {
    for (int signal_number : c.ignored_at_start) std::signal(signal_number, SIG_IGN);
    platform::EndSignals signals(300ms);
    signals.on_end([&] {
      const char received = static_cast<char>(signals.received());
      [[maybe_unused]] auto written = ::write(woken, &received, 1);
    });
    const char one = 1;
    [[maybe_unused]] auto written = ::write(ready, &one, 1);
    while (signals.received() == 0) std::this_thread::sleep_for(5ms);
    if (c.after_wake == AfterWake::hang) {
      for (;;) ::pause();
    }
    signals.end_by_received_signal();
    ::_exit(0);
  }

  static std::optional<int> read_byte(int fd, int timeout_ms) {
    pollfd poller{fd, POLLIN, 0};
    if (::poll(&poller, 1, timeout_ms) != 1) return std::nullopt;
    char byte = 0;
    if (::read(fd, &byte, 1) != 1) return std::nullopt;
    return byte;
  }

  pid_t pid_ = -1;
  int ready_ = -1, woken_ = -1;
  bool reaped_ = false;
};

TEST(EndSignals, EndAsAskedAndByTheSignal) {
  const std::vector<Case> cases = {
      {"TERM ends by TERM once the end is done", {}, {SIGTERM}, AfterWake::end_normally, SIGTERM, SIGTERM, 2000ms},
      {"INT ends by INT", {}, {SIGINT}, AfterWake::end_normally, SIGINT, SIGINT, 2000ms},
      {"HUP ends by HUP", {}, {SIGHUP}, AfterWake::end_normally, SIGHUP, SIGHUP, 2000ms},
      {"a second signal ends a stuck end at once", {}, {SIGTERM, SIGINT}, AfterWake::hang, SIGTERM, SIGINT, 250ms},
      {"a stuck end ends by the first signal after the grace time", {}, {SIGHUP}, AfterWake::hang, SIGHUP, SIGHUP,
       2000ms},
      {"a HUP ignored at start stays ignored", {SIGHUP}, {SIGHUP, SIGTERM}, AfterWake::end_normally, SIGTERM, SIGTERM,
       2000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child child(c);
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(child.wait_ready());
    std::size_t sent = 0;
    if (!c.ignored_at_start.empty()) {
      // The ignored one first: it must not wake the child.
      ::kill(child.pid(), c.sent[sent++]);
      EXPECT_EQ(child.wait_woken(300), std::nullopt);
    }
    ::kill(child.pid(), c.sent[sent++]);
    EXPECT_EQ(child.wait_woken(2000), c.woken_by);
    const auto started = std::chrono::steady_clock::now();
    for (; sent < c.sent.size(); ++sent) ::kill(child.pid(), c.sent[sent]);
    EXPECT_EQ(child.wait_end(), c.ends_by);
    EXPECT_LT(std::chrono::steady_clock::now() - started, c.within);
  }
}

// The grace time holds: a stuck end is not cut off before it.
TEST(EndSignals, StuckEndLastsTheGraceTime) {
  Child child({"stuck", {}, {SIGTERM}, AfterWake::hang, SIGTERM, SIGTERM, 2000ms});
  ASSERT_TRUE(child.wait_ready());
  const auto started = std::chrono::steady_clock::now();
  ::kill(child.pid(), SIGTERM);
  EXPECT_EQ(child.wait_end(), SIGTERM);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

}  // namespace
