// The signal thread of EndSignals, and ForcedEndHold (end_signals.h).
//
// Threads: the signal thread waits in sigwait and is the only writer of
// `Shared::signal`. `Shared::mutex` guards `wake` and `woken`, so that `on_end` and the signal
// thread call the wake exactly once between them, and the destructor's reset waits for a call
// in progress. The grace thread waits on `Shared::begun_mutex` for the end's beginning, which
// the signal thread or `end_begun` sets. `hold_state` is the one process-wide word the holds and
// the forced end share; whichever thread forces the end first is the one that ends the process.
#include "platform/end_signals.h"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include <pthread.h>
#include <unistd.h>

#include "platform/standard_streams.h"
#include "platform/threads.h"

namespace platform {

using Clock = std::chrono::steady_clock;

struct EndSignals::Shared {
  sigset_t signals;
  std::atomic<int> signal{0};
  EndTiming timing;
  std::string grace_message;  // made before any signal: the forced end allocates nothing
  std::mutex mutex;
  std::function<void()> wake;
  bool woken = false;
  std::mutex begun_mutex;
  std::condition_variable begun_changed;
  std::optional<Clock::time_point> begun_at;
};

namespace {

// The number of open holds, with the top bit set once a forced end has begun. Global because
// the holds (the engine's moves) and the end (the signal thread) meet nowhere else.
constexpr unsigned forced_bit = 1u << 31;
std::atomic<unsigned> hold_state{0};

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

// No stdio flush: another thread may hold a stream's lock, stuck in a write to a full pipe.
[[noreturn]] void die_by(int signal_number) {
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigaction(signal_number, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal_number);
  // Not reached with the default action; the shell's own convention otherwise.
  _exit(128 + signal_number);
}

void sleep_briefly() {
  const timespec pause{0, 1'000'000};
  nanosleep(&pause, nullptr);
}

// Lets the open holds finish, up to the bound; no new one opens meanwhile. Ends by the signal,
// or with exit status 1 for an end that no signal began. An end already being forced is left
// to the thread that forces it.
[[noreturn]] void force_end(const EndSignals::Shared& shared, int signal_number, bool grace_over) {
  if ((hold_state.fetch_or(forced_bit) & forced_bit) != 0) {
    for (;;) pause();
  }
  const auto bound = Clock::now() + shared.timing.hold_bound;
  while ((hold_state.load() & ~forced_bit) != 0 && Clock::now() < bound) sleep_briefly();
  if (grace_over) write_error_line(shared.grace_message, std::chrono::milliseconds(0));
  if (signal_number == 0) _exit(1);
  die_by(signal_number);
}

void begin_end(EndSignals::Shared& shared, Clock::time_point at) {
  {
    std::lock_guard lock(shared.begun_mutex);
    if (shared.begun_at) return;
    shared.begun_at = at;
  }
  shared.begun_changed.notify_all();
}

// The grace time, from the end's beginning, whatever began it.
void grace_thread_main(const std::shared_ptr<EndSignals::Shared>& shared) {
  std::unique_lock lock(shared->begun_mutex);
  shared->begun_changed.wait(lock, [&] { return shared->begun_at.has_value(); });
  const auto deadline = *shared->begun_at + shared->timing.grace;
  while (Clock::now() < deadline) shared->begun_changed.wait_until(lock, deadline);
  lock.unlock();
  force_end(*shared, shared->signal.load(), true);
}

void wake_once(EndSignals::Shared& shared) {
  std::lock_guard lock(shared.mutex);
  if (shared.woken || !shared.wake) return;
  shared.woken = true;
  shared.wake();
}

// Signals pending together come out lowest number first, whatever order they were sent in, so
// a logout's SIGTERM and SIGHUP would read as a hang-up. Of those that came together, the one the
// end goes by is the first of SIGTERM, SIGINT, SIGHUP; the others follow as the same end.
int first_of_together(const sigset_t& set, int taken) {
  sigset_t pending;
  if (sigpending(&pending) != 0) return taken;
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    if (signal_number == taken) return taken;
    if (sigismember(&set, signal_number) == 1 && sigismember(&pending, signal_number) == 1) return signal_number;
  }
  return taken;
}

void signal_thread_main(const std::shared_ptr<EndSignals::Shared>& shared) {
  const sigset_t set = shared->signals;
  int taken = 0;
  while (sigwait(&set, &taken) != 0) {
  }
  const auto arrived = Clock::now();
  const int first = first_of_together(set, taken);
  shared->signal.store(first);
  begin_end(*shared, arrived);
  wake_once(*shared);
  // The grace thread keeps the end's time; a signal after the first's company forces it.
  const auto same_end_until = arrived + shared->timing.same_end;
  for (;;) {
    int second = 0;
    if (sigwait(&set, &second) == 0 && Clock::now() >= same_end_until) force_end(*shared, second, false);
  }
}

void start_or_die(std::function<void()> body, std::size_t stack_bytes) {
  auto started = start_detached_thread(std::move(body), stack_bytes);
  if (started) return;
  write_error_line(fmt::format("failed to spawn thread: {}", os_error_text(started.error())));
  _exit(101);
}

}  // namespace

EndSignals::EndSignals(EndTiming timing) : shared_(std::make_shared<Shared>()) {
  shared_->timing = timing;
  shared_->grace_message =
      fmt::format("The program did not end within {} ms of being asked to; it ends now", timing.grace.count());
  shared_->signals = end_signal_set();
  pthread_sigmask(SIG_BLOCK, &shared_->signals, nullptr);
  start_or_die([shared = shared_] { signal_thread_main(shared); }, 256 * 1024);
  start_or_die([shared = shared_] { grace_thread_main(shared); }, 256 * 1024);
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

void EndSignals::end_begun() { begin_end(*shared_, Clock::now()); }

ForcedEndHold::ForcedEndHold() {
  unsigned state = hold_state.load();
  for (;;) {
    // The forced end has begun: this work must not start, and the process ends any moment.
    if ((state & forced_bit) != 0) {
      for (;;) pause();
    }
    if (hold_state.compare_exchange_weak(state, state + 1)) return;
  }
}

ForcedEndHold::~ForcedEndHold() { hold_state.fetch_sub(1); }

}  // namespace platform
