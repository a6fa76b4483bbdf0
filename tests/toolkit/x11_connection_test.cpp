// The frame loop's sleep and the end of a lost display, on real X connections; they need an X
// display (the test script runs them under Xvfb).
#include "toolkit/x11_errors.h"
#include "toolkit/x11_wait.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would break its declarations.
#include <X11/Xlib.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Far beyond what any of these waits takes when it works: a wait that lasts it failed.
constexpr std::chrono::nanoseconds long_wait = 20s;
// Long enough to tell a wait that sleeps from one that returns.
constexpr std::chrono::nanoseconds short_wait = 300ms;

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using Connection = std::unique_ptr<Display, DisplayCloser>;

// A connection with an unmapped window of its own that events can be sent to.
struct Peer {
  Connection display{XOpenDisplay(nullptr)};
  Window window = display ? XCreateSimpleWindow(display.get(), DefaultRootWindow(display.get()), 0, 0, 10, 10, 0, 0, 0) : 0;
};

void send_client_message(Display* from, Window to) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = to;
  event.xclient.format = 32;
  XSendEvent(from, to, False, NoEventMask, &event);
}

class LoopWaker : public testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no X display";
    ASSERT_TRUE(peer.display) << "cannot open the X display";
    XSync(display(), False);
    ASSERT_TRUE(waker.valid());
  }
  Display* display() { return peer.display.get(); }
  // How long a wait with `timeout` took.
  Clock::duration timed_wait(std::chrono::nanoseconds timeout) {
    const auto started = Clock::now();
    waker.wait(display(), timeout);
    return Clock::now() - started;
  }

  Peer peer;
  toolkit::LoopWaker waker;
};

TEST_F(LoopWaker, SleepsTheTimeoutWhenNothingComes) { EXPECT_GE(timed_wait(short_wait), short_wait); }

// XSync reads the event off the socket into Xlib's queue while it waits for its reply: the
// socket has nothing more, and a wait on it alone would sleep.
TEST_F(LoopWaker, ReturnsAtOnceForAnEventAlreadyInXlibsQueue) {
  send_client_message(display(), peer.window);
  XSync(display(), False);
  ASSERT_GT(XQLength(display()), 0) << "the event is in Xlib's queue";
  EXPECT_LT(timed_wait(long_wait), long_wait / 2);
}

TEST_F(LoopWaker, ReturnsForAnEventOnTheSocket) {
  Peer sender;
  ASSERT_TRUE(sender.display);
  ASSERT_EQ(XQLength(display()), 0);
  std::jthread send([&] {
    std::this_thread::sleep_for(100ms);
    send_client_message(sender.display.get(), peer.window);
    XFlush(sender.display.get());
  });
  EXPECT_LT(timed_wait(long_wait), long_wait / 2);
  send.join();
  EXPECT_GT(XPending(display()), 0) << "the event is there for the loop to take";
}

TEST_F(LoopWaker, AWakeFromAnotherThreadEndsTheWait) {
  std::jthread wake([&] {
    std::this_thread::sleep_for(100ms);
    waker.wake();
  });
  EXPECT_LT(timed_wait(long_wait), long_wait / 2);
}

// The wake is not lost for coming first, and is used up by the wait it ended.
TEST_F(LoopWaker, AWakeBeforeTheWaitEndsItAndOnlyIt) {
  waker.wake();
  waker.wake();
  EXPECT_LT(timed_wait(long_wait), long_wait / 2);
  EXPECT_GE(timed_wait(short_wait), short_wait) << "the next wait sleeps again";
}

// The connection breaks (its reading side shut) under a request, in a child process as gtest's
// death tests run: the message, the end once (although the end meets the broken connection
// again) and exit status 1, without a return into the code that made the request.
[[noreturn]] void break_connection_under(bool with_end) {
  std::signal(SIGPIPE, SIG_IGN);
  Display* display = XOpenDisplay(nullptr);
  if (!display) std::_Exit(3);
  toolkit::DisplayLossEnd loss(display);
  if (with_end) {
    loss.set_end([display] {
      std::fputs("the end ran\n", stderr);
      XSync(display, False);
    });
  }
  shutdown(ConnectionNumber(display), SHUT_RD);
  XSync(display, False);
  std::fputs("returned\n", stderr);
  std::_Exit(0);
}

TEST(DisplayLossEnd, SaysSoRunsTheEndOnceAndExits) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  EXPECT_EXIT(break_connection_under(true), testing::ExitedWithCode(1),
              "^The display connection was lost: display [^\n]+\nthe end ran\n$");
  EXPECT_EXIT(break_connection_under(false), testing::ExitedWithCode(1),
              "^The display connection was lost: display [^\n]+\n$")
      << "with no end";
}

}  // namespace
