#pragma once
// A process id that no process has now: a child that has ended and been reaped, so it is no
// zombie either.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace testing_support {

inline unsigned ended_process_id() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  EXPECT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  return static_cast<unsigned>(child);
}

}  // namespace testing_support
