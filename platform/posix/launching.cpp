#include "platform/launching.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace platform {
namespace {

// Owns both ends of a pipe until they are handed over or closed.
struct Pipe {
  int read_end = -1, write_end = -1;
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
};

std::vector<char*> argv_of(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  return argv;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 255;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

std::expected<Finished, OsError> run_and_capture(const std::vector<std::string>& command) {
  if (command.empty()) return std::unexpected(OsError{EINVAL});
  Pipe pipe;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(OsError{errno});
  pipe.read_end = ends[0];
  pipe.write_end = ends[1];

  SpawnActions spawn;
  posix_spawn_file_actions_adddup2(&spawn.actions, pipe.write_end, STDOUT_FILENO);
  auto argv = argv_of(command);
  pid_t pid = 0;
  if (const int error = posix_spawnp(&pid, argv[0], &spawn.actions, nullptr, argv.data(), environ); error != 0)
    return std::unexpected(OsError{error});
  ::close(pipe.write_end);
  pipe.write_end = -1;

  Finished finished;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(pipe.read_end, buffer, sizeof buffer);
    if (count > 0) {
      finished.output.append(buffer, static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    break;
  }
  finished.exit_status = wait_for(pid);
  return finished;
}

std::expected<void, OsError> start_detached(const std::vector<std::string>& command) {
  if (command.empty()) return std::unexpected(OsError{EINVAL});
  auto argv = argv_of(command);
  pid_t pid = 0;
  if (const int error = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); error != 0)
    return std::unexpected(OsError{error});
  std::thread([pid] { wait_for(pid); }).detach();
  return {};
}

}  // namespace platform
