#pragma once
// Background threads: started detached with a chosen stack size, never joined; and the
// CPU time a thread has used.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>

#include "platform/error.h"

namespace platform {

// Runs `body` on a new detached thread whose stack of `stack_bytes` is reserved,
// not committed. Fails with the system's error when the thread cannot be created;
// `body` is then dropped without running. Any thread.
std::expected<void, OsError> start_detached_thread(std::function<void()> body, std::size_t stack_bytes);

// The CPU time the calling thread has used since it started (time spent waiting does not
// count); nothing when the system cannot measure it. Any thread.
std::optional<std::chrono::nanoseconds> thread_cpu_time();

}  // namespace platform
