#pragma once
// Counting this process's threads, for tests that check that detached threads end.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>

namespace testing_support {

// Threads of this process, the test's own included.
inline std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The thread count once threads of earlier tests in this process have finished ending.
inline std::size_t settled_thread_count() {
  std::size_t count = thread_count();
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::size_t now = thread_count();
    if (now == count) return now;
    count = now;
  }
  return count;
}

}  // namespace testing_support
