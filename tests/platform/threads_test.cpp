/*
 * Checks that a detached thread runs its body, and that a failed start reports a nonzero error
 * code.
 */
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <memory>

namespace {

TEST(Threads, RunsTheBodyDetached) {
  std::promise<void> ran;
  auto done = ran.get_future();
  ASSERT_TRUE(platform::start_detached_thread([&ran] { ran.set_value(); }, 2 * 1024 * 1024));
  EXPECT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(Threads, AFailedStartDropsTheBody) {
  auto token = std::make_shared<int>(0);
  const auto started =
      platform::start_detached_thread([token] {}, std::numeric_limits<std::size_t>::max() / 2);
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().code, 0);
  // The lambda's copy made the count 2; 1 again means the body was destroyed.
  EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
