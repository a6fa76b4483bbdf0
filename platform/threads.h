#pragma once
// Background threads: started detached with a chosen stack size, never joined.
#include <cstddef>
#include <expected>
#include <functional>

#include "platform/error.h"

namespace platform {

// Runs `body` on a new detached thread whose stack of `stack_bytes` is reserved,
// not committed. Fails with the system's error when the thread cannot be created;
// `body` is then dropped without running. Any thread.
std::expected<void, OsError> start_detached_thread(std::function<void()> body, std::size_t stack_bytes);

}  // namespace platform
