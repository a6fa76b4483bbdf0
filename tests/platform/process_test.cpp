#include "platform/process.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(ProcessRunning, RunningEndedAndImpossibleIds) {
  EXPECT_TRUE(platform::process_running(platform::process_id()));
  EXPECT_TRUE(platform::process_running(1)) << "init, whoever runs the test";
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(platform::process_running(static_cast<unsigned>(child)));
  // Each would name process groups or every process if it reached the system as it is.
  for (unsigned id : {0u, 0x80000000u, 0xFFFFFFFFu}) EXPECT_FALSE(platform::process_running(id)) << id;
}

}  // namespace
