#pragma once
// This process's threads, for tests that check that detached threads end.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>

namespace testing_support {

// The ids of this process's threads, the test's own included.
inline std::set<pid_t> thread_ids() {
  std::set<pid_t> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  return ids;
}

// Threads that run now and did not at `before`. Threads of earlier tests in the same process
// that are still ending are in `before`, so they cannot change the count however slowly they go.
inline std::size_t threads_started_since(const std::set<pid_t>& before) {
  std::size_t count = 0;
  for (const pid_t id : thread_ids()) count += before.contains(id) ? 0 : 1;
  return count;
}

}  // namespace testing_support
