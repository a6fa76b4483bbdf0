// The end signals, each case in a child process of its own: the wake, the end by the signal
// itself, more signals in the first one's company that are the same end, a later signal or the
// grace time forcing a stuck end, the holds a forced end waits for, a signal the program was
// started with ignored, and an end that no signal began (a window's close) under the same bound.
#include "platform/end_signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr platform::EndTiming timing{.grace = 600ms, .same_end = 150ms, .hold_bound = 500ms};
// Far above every case's own bound: a child that has not ended by then never will.
constexpr int end_bound_ms = 10000;

// A child starts with the dispositions and the mask of whoever started the tests (nohup ignores
// SIGHUP, a shell's background job SIGINT): each case sets the ones it relies on itself.
void default_end_signals() {
  sigset_t end_signals;
  sigemptyset(&end_signals);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    std::signal(signal_number, SIG_DFL);
    sigaddset(&end_signals, signal_number);
  }
  pthread_sigmask(SIG_UNBLOCK, &end_signals, nullptr);
}

// The wait status of the child once it has ended, or nothing when it has not within
// `end_bound_ms`: then it is killed and reaped. Where the kernel has no process handles the wait
// has no bound.
std::optional<int> reap_within_bound(pid_t child) {
  bool in_time = true;
  if (const int handle = static_cast<int>(::syscall(SYS_pidfd_open, child, 0)); handle >= 0) {
    pollfd poller{handle, POLLIN, 0};
    in_time = ::poll(&poller, 1, end_bound_ms) == 1;
    ::close(handle);
  }
  if (!in_time) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!in_time) return std::nullopt;
  return status;
}

// What the child does once woken.
enum class AfterWake {
  end_normally,  // ends by the received signal at once
  end_later,     // ends by it 300 ms later, as an end that saves settings does
  hang,          // never ends by itself
  hold,          // holds a forced end off for `hold_for`, then tries to open another hold, hangs
  hold_forever,  // holds a forced end off and never lets go
};

struct Case {
  const char* name;
  std::vector<int> ignored_at_start;
  std::vector<int> sent;  // each after the child is ready, the later ones after the wake
  std::chrono::milliseconds apart = 0ms;  // between the signals sent after the wake
  AfterWake after_wake;
  std::optional<int> woken_by;  // the signal the child reports as received; none: never woken
  int ends_by;                  // the signal that ends the child
  std::chrono::milliseconds not_before = 0ms, within = 2000ms;  // from the first signal
  std::chrono::milliseconds hold_for = 0ms;                     // from the wake
  bool together = false;  // all sent by the child to itself before its signal thread starts
};

class Child {
 public:
  explicit Child(const Case& c) {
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
  // A later byte from the child: 'n' when a new hold opened after the forced end began.
  std::optional<int> next_report(int timeout_ms) { return read_byte(woken_, timeout_ms); }
  // The signal that ended the child, 0 for a plain exit, nothing when it did not end within
  // the bound; reaps it.
  std::optional<int> wait_end() {
    const std::optional<int> status = reap_within_bound(pid_);
    reaped_ = true;
    if (!status) return std::nullopt;
    return WIFSIGNALED(*status) ? WTERMSIG(*status) : 0;
  }

 private:
  [[noreturn]] static void run(const Case& c, int ready, int woken) {
    default_end_signals();
    for (int signal_number : c.ignored_at_start) std::signal(signal_number, SIG_IGN);
    if (c.together) {
      // Blocked, they are all pending when the signal thread first looks.
      sigset_t blocked;
      sigemptyset(&blocked);
      for (int signal_number : c.sent) sigaddset(&blocked, signal_number);
      pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
      for (int signal_number : c.sent) ::kill(::getpid(), signal_number);
    }
    platform::EndSignals signals(timing);
    // The child goes on only once the wake has reported: ending on `received()` alone could
    // end it between the signal's arrival and the report.
    std::atomic<bool> reported{false};
    signals.on_end([&] {
      const char received = static_cast<char>(signals.received());
      [[maybe_unused]] auto written = ::write(woken, &received, 1);
      reported.store(true);
    });
    const char one = 1;
    [[maybe_unused]] auto written = ::write(ready, &one, 1);
    while (!reported.load()) std::this_thread::sleep_for(5ms);
    switch (c.after_wake) {
      case AfterWake::end_normally: break;
      case AfterWake::end_later: std::this_thread::sleep_for(300ms); break;
      case AfterWake::hang:
        for (;;) ::pause();
      case AfterWake::hold: {
        {
          const platform::ForcedEndHold hold;
          std::this_thread::sleep_for(c.hold_for);
        }
        const platform::ForcedEndHold next;
        const char opened = 'n';
        written = ::write(woken, &opened, 1);
        for (;;) ::pause();
      }
      case AfterWake::hold_forever: {
        const platform::ForcedEndHold hold;
        for (;;) ::pause();
      }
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
      {"TERM ends by TERM once the end is done", {}, {SIGTERM}, 0ms, AfterWake::end_normally, SIGTERM, SIGTERM},
      {"INT ends by INT", {}, {SIGINT}, 0ms, AfterWake::end_normally, SIGINT, SIGINT},
      {"HUP ends by HUP", {}, {SIGHUP}, 0ms, AfterWake::end_normally, SIGHUP, SIGHUP},
      {"a logout's TERM then HUP is one end, by TERM", {}, {SIGTERM, SIGHUP}, 0ms, AfterWake::end_later, SIGTERM,
       SIGTERM, 300ms},
      {"HUP sent with TERM, before either was taken, is one end by TERM", {}, {SIGHUP, SIGTERM}, 0ms,
       AfterWake::end_later, SIGTERM, SIGTERM, 0ms, 2000ms, 0ms, true},
      {"TERM twice in a row is one end", {}, {SIGTERM, SIGTERM}, 5ms, AfterWake::end_later, SIGTERM, SIGTERM, 300ms},
      {"INT thrice within the window is one end", {}, {SIGINT, SIGINT, SIGINT}, 50ms, AfterWake::end_later, SIGINT,
       SIGINT, 300ms},
      {"a later second signal forces a stuck end by itself", {}, {SIGTERM, SIGINT}, 200ms, AfterWake::hang, SIGTERM,
       SIGINT, 200ms, 450ms},
      {"a stuck end ends by the first signal after the grace time", {}, {SIGHUP, SIGTERM}, 0ms, AfterWake::hang,
       SIGHUP, SIGHUP, 600ms, 1000ms},
      {"a HUP ignored at start stays ignored", {SIGHUP}, {SIGHUP, SIGTERM}, 0ms, AfterWake::end_normally, SIGTERM,
       SIGTERM},
      {"a forced end waits for the hold, and no hold opens after it", {}, {SIGTERM, SIGHUP}, 200ms, AfterWake::hold,
       SIGTERM, SIGHUP, 400ms, 600ms, 400ms},
      {"the grace time waits for the hold too", {}, {SIGTERM}, 0ms, AfterWake::hold, SIGTERM, SIGTERM, 800ms, 1000ms,
       800ms},
      {"a hold that never ends holds the forced end off for the bound only", {}, {SIGTERM, SIGHUP}, 200ms,
       AfterWake::hold_forever, SIGTERM, SIGHUP, 700ms, 1000ms},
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
    const auto started = std::chrono::steady_clock::now();
    if (c.together) {
      sent = c.sent.size();
    } else {
      ::kill(child.pid(), c.sent[sent++]);
    }
    EXPECT_EQ(child.wait_woken(2000), c.woken_by);
    for (; sent < c.sent.size(); ++sent) {
      std::this_thread::sleep_until(started + c.apart * static_cast<int>(sent));
      ::kill(child.pid(), c.sent[sent]);
    }
    if (c.after_wake == AfterWake::hold) {
      EXPECT_EQ(child.next_report(1500), std::nullopt) << "a hold opened";
    }
    const std::optional<int> ended_by = child.wait_end();
    if (!ended_by) {
      ADD_FAILURE() << "the child did not end within " << end_bound_ms << " ms";
      continue;
    }
    EXPECT_EQ(*ended_by, c.ends_by);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, c.not_before);
    EXPECT_LT(took, c.within);
  }
}

// An end that no signal began, stuck: forced after the grace time, from that beginning, with
// exit status 1 and the message, or by a signal that came meanwhile.
TEST(EndSignals, AnEndBegunWithoutASignalIsForcedAfterTheGraceTime) {
  struct BegunCase {
    const char* name;
    std::chrono::milliseconds hold_for;  // a hold opened at the beginning; 0: none
    std::optional<int> signal;           // sent 300 ms after the beginning
    int exit_status, ends_by;            // exit status of a plain exit, or the ending signal
    std::chrono::milliseconds not_before, within;
    bool begun_again = false;  // once more 300 ms after the beginning
  };
  const std::vector<BegunCase> cases = {
      {"stuck: status 1 after the grace time", 0ms, std::nullopt, 1, 0, 600ms, 900ms},
      {"the hold in hand is waited for", 800ms, std::nullopt, 1, 0, 800ms, 1100ms},
      {"a hold that never ends holds it off for the bound only", 5000ms, std::nullopt, 1, 0, 1100ms, 1400ms},
      {"a signal meanwhile: by the signal, at the same time", 0ms, SIGTERM, 0, SIGTERM, 600ms, 900ms},
      {"begun twice, the first time holds", 0ms, std::nullopt, 1, 0, 600ms, 900ms, true},
  };
  for (const BegunCase& c : cases) {
    SCOPED_TRACE(c.name);
    int begun[2], error[2];
    ASSERT_EQ(::pipe(begun), 0);
    ASSERT_EQ(::pipe(error), 0);
    // The child's beginning lies between the fork and its report: the least time is counted
    // from the fork, the most from the report.
    const auto forked = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
      default_end_signals();
      ::dup2(error[1], STDERR_FILENO);
      platform::EndSignals signals(timing);
      signals.end_begun();
      const char one = 1;
      [[maybe_unused]] auto written = ::write(begun[1], &one, 1);
      if (c.begun_again) {
        std::this_thread::sleep_for(300ms);
        signals.end_begun();
      }
      if (c.hold_for > 0ms) {
        const platform::ForcedEndHold hold;
        std::this_thread::sleep_for(c.hold_for);
      }
      for (;;) ::pause();
    }
    ::close(begun[1]);
    ::close(error[1]);
    pollfd poller{begun[0], POLLIN, 0};
    const bool started = ::poll(&poller, 1, 5000) == 1;
    const auto began = std::chrono::steady_clock::now();
    if (started && c.signal) {
      std::this_thread::sleep_until(began + 300ms);
      ::kill(child, *c.signal);
    }
    if (!started) ::kill(child, SIGKILL);
    const std::optional<int> ended_with = reap_within_bound(child);
    const auto ended = std::chrono::steady_clock::now();
    std::string said;
    char buffer[256];
    for (ssize_t got; (got = ::read(error[0], buffer, sizeof buffer)) > 0;)
      said.append(buffer, static_cast<std::size_t>(got));
    ::close(begun[0]);
    ::close(error[0]);
    ASSERT_TRUE(started);
    if (!ended_with) {
      ADD_FAILURE() << "the child did not end within " << end_bound_ms << " ms";
      continue;
    }
    const int status = *ended_with;
    if (c.ends_by != 0) {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), c.ends_by);
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), c.exit_status);
    }
    EXPECT_EQ(said, "The program did not end within 600 ms of being asked to; it ends now\n");
    EXPECT_GE(ended - forked, c.not_before);
    EXPECT_LT(ended - began, c.within);
  }
}

}  // namespace
