#include "platform/launching.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "support/child_signal.h"
#include "support/temp_folder.h"

namespace {

TEST(RunAndCapture, OutputStatusAndMissingPrograms) {
  auto echoed = platform::run_and_capture({"printf", "%s|", "a b", "$(x)"});
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->output, "a b|$(x)|") << "arguments reach the program untouched";
  EXPECT_EQ(echoed->exit_status, 0);
  EXPECT_EQ(platform::run_and_capture({"sh", "-c", "exit 3"})->exit_status, 3);
  EXPECT_EQ(platform::run_and_capture({"no-such-program-here"}).error().code, ENOENT);
}

TEST(StartDetached, RunsWithoutWaitingAndLeavesNoZombie) {
  testing_support::TempFolder folder;
  const std::string marker = folder / "ran";
  ASSERT_TRUE(platform::start_detached({"touch", marker}));
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_EQ(platform::start_detached({"no-such-program-here"}).error().code, ENOENT);
}

// The exit status comes from the reaper thread once the child is gone, so no zombie remains.
TEST(StartDetached, HandsTheExitStatusOverOnceTheChildIsReaped) {
  for (const int status : {0, 3}) {
    std::promise<std::pair<std::optional<int>, bool>> ended;
    std::future<std::pair<std::optional<int>, bool>> answer = ended.get_future();
    testing_support::TempFolder folder;
    const std::string pid_file = folder / "pid";
    ASSERT_TRUE(platform::start_detached({"sh", "-c", "echo $$ > '" + pid_file + "'; exit " + std::to_string(status)},
                                         [&](std::optional<int> exit_status) {
                                           std::string pid;
                                           std::ifstream(pid_file) >> pid;
                                           ended.set_value({exit_status, std::filesystem::exists("/proc/" + pid)});
                                         }));
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [exit_status, process_left] = answer.get();
    EXPECT_EQ(exit_status, status);
    EXPECT_FALSE(process_left) << "reaped before the report";
  }
}

// Under an inherited, ignored SIGCHLD the system reaps the child itself: its status is unknown,
// which is not the failure status 255. Reset, the statuses can be seen again.
TEST(ChildSignal, AStatusThatCannotBeSeenIsNoneAndTheResetBringsStatusesBack) {
  testing_support::IgnoredChildSignal ignored;
  std::promise<std::optional<int>> ended;
  std::future<std::optional<int>> answer = ended.get_future();
  ASSERT_TRUE(platform::start_detached({"sh", "-c", "exit 0"}, [&](std::optional<int> status) { ended.set_value(status); }));
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get(), std::nullopt);
  auto captured = platform::run_and_capture({"printf", "answer"});
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->output, "answer");
  EXPECT_EQ(captured->exit_status, std::nullopt);

  platform::reset_child_signal();
  EXPECT_EQ(platform::run_and_capture({"sh", "-c", "exit 3"})->exit_status, 3);
}

}  // namespace

namespace {

// The program keeps SIGTERM, SIGINT and SIGHUP blocked for a thread of its own; the programs it
// starts must still end by them (the folder picker is stopped by SIGTERM).
TEST(Children, StartWithNoSignalBlocked) {
  sigset_t end_signals, previous;
  sigemptyset(&end_signals);
  sigaddset(&end_signals, SIGTERM);
  sigaddset(&end_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &end_signals, &previous);
  // Not through sh: it clears the mask itself.
  const std::vector<std::string> unblocked = {"grep", "-q", "^SigBlk:[[:space:]]*0*$", "/proc/self/status"};
  const auto captured = platform::run_and_capture(unblocked);
  std::promise<std::optional<int>> ended;
  auto answer = ended.get_future();
  const auto started =
      platform::start_detached(unblocked, [&](std::optional<int> status) { ended.set_value(status); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->exit_status, 0) << "run_and_capture's child started with signals blocked";
  ASSERT_TRUE(started);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get(), 0) << "start_detached's child started with signals blocked";
}

// The program ignores SIGPIPE for itself; the programs it starts must still end by it, as a
// "| head" expects of them.
TEST(Children, StartWithSigpipeAtItsDefault) {
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  // SIGPIPE is signal 13: bit 0x1000 of the ignored mask. Not through sh, which could reset it.
  const std::vector<std::string> not_ignored = {"grep", "-q", "^SigIgn:[[:space:]]*[0-9a-f]*[02468ace][0-9a-f]\\{3\\}$",
                                                "/proc/self/status"};
  const auto captured = platform::run_and_capture(not_ignored);
  std::promise<std::optional<int>> ended;
  auto answer = ended.get_future();
  const auto started =
      platform::start_detached(not_ignored, [&](std::optional<int> status) { ended.set_value(status); });
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->exit_status, 0) << "run_and_capture's child started with SIGPIPE ignored";
  ASSERT_TRUE(started);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get(), 0) << "start_detached's child started with SIGPIPE ignored";
}

}  // namespace
