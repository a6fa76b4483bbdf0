// The signal thread of EndSignals (end_signals.h).
//
// Threads: the signal thread waits in sigwait / sigtimedwait and is the only writer of
// `Shared::signal`. `Shared::mutex` guards `wake` and `woken`, so that `on_end` and the signal
// thread call the wake exactly once between them, and the destructor's reset waits for a call
// in progress.
#include "platform/end_signals.h"

#include <fmt/format.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <pthread.h>
#include <unistd.h>

#include "platform/threads.h"

namespace platform {

struct EndSignals::Shared {
  sigset_t signals;
  std::atomic<int> signal{0};
  std::chrono::milliseconds grace;
  std::mutex mutex;
  std::function<void()> wake;
  bool woken = false;
};

namespace {

// A signal that the program was started with ignored stays ignored: nohup's SIGHUP, a
// background job's SIGINT.
sigset_t end_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction current = {};
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal_number);
  }
  return set;
}

[[noreturn]] void die_by(int signal_number) {
  std::fflush(nullptr);
  std::signal(signal_number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal_number);
  // Not reached with the default action; the shell's own convention otherwise.
  _exit(128 + signal_number);
}

void wake_once(EndSignals::Shared& shared) {
  std::lock_guard lock(shared.mutex);
  if (shared.woken || !shared.wake) return;
  shared.woken = true;
  shared.wake();
}

void signal_thread_main(const std::shared_ptr<EndSignals::Shared>& shared) {
  const sigset_t set = shared->signals;
  int first = 0;
  while (sigwait(&set, &first) != 0) {
  }
  shared->signal.store(first);
  wake_once(*shared);
  // The end in progress gets the grace time; a second signal cuts it short.
  const auto deadline = std::chrono::steady_clock::now() + shared->grace;
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec timeout{static_cast<time_t>(seconds.count()),
                           static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
    const int second = sigtimedwait(&set, nullptr, &timeout);
    if (second > 0) die_by(second);
  }
  fmt::print(stderr, "The program did not end within {} ms of the signal; it ends now\n", shared->grace.count());
  die_by(first);
}

}  // namespace

EndSignals::EndSignals(std::chrono::milliseconds grace) : shared_(std::make_shared<Shared>()) {
  shared_->grace = grace;
  shared_->signals = end_signal_set();
  pthread_sigmask(SIG_BLOCK, &shared_->signals, nullptr);
  auto started = start_detached_thread([shared = shared_] { signal_thread_main(shared); }, 256 * 1024);
  if (!started) {
    fmt::print(stderr, "failed to spawn thread: {}\n", os_error_text(started.error()));
    std::fflush(stderr);
    _exit(101);
  }
}

EndSignals::~EndSignals() {
  std::lock_guard lock(shared_->mutex);
  shared_->wake = nullptr;
}

void EndSignals::on_end(std::function<void()> wake) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->wake = std::move(wake);
  }
  if (received() != 0) wake_once(*shared_);
}

int EndSignals::received() const { return shared_->signal.load(); }

void EndSignals::end_by_received_signal() const {
  if (const int signal_number = received(); signal_number != 0) die_by(signal_number);
}

}  // namespace platform
