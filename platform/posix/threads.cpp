/*
 * Runs work on detached pthreads and reads a thread's CPU clock; a started body lives on the heap
 * and passes from the starter to run_body.
 */
#include "platform/threads.h"

#include <memory>
#include <pthread.h>
#include <time.h>

#include "platform/fault.h"

namespace platform {
namespace {

void* run_body(void* argument) {
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return nullptr;
}

}  // namespace

std::expected<void, OsError> start_detached_thread(std::function<void()> body, std::size_t stack_bytes) {
  if (auto injected = fault::take(fault::Operation::spawn)) return std::unexpected(OsError{*injected});
  pthread_attr_t attributes;
  if (const int error = pthread_attr_init(&attributes); error != 0) return std::unexpected(OsError{error});
  int error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // The first error is kept and the later steps are skipped, while the attributes are still
  // destroyed on that path.
  if (error == 0) error = pthread_attr_setstacksize(&attributes, stack_bytes);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  // Until this succeeds `owned` keeps the body, so a failure frees it unrun.
  if (error == 0) error = pthread_create(&thread, &attributes, run_body, owned.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) return std::unexpected(OsError{error});
  // The thread may already have run and deleted the body; release only forgets the pointer.
  owned.release();  // the thread owns it now
  return {};
}

std::optional<std::chrono::nanoseconds> thread_cpu_time() {
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return std::nullopt;
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace platform
