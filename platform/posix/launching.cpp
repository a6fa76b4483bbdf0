#include "platform/launching.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "platform/paths.h"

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

// Nothing when the child was reaped without us (ECHILD): its status is gone, not a failure.
std::optional<int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

// The file execvp would run for the name; ENOENT when PATH holds none. Looked up before the
// fork, because the child may only make async-signal-safe calls.
std::expected<std::string, OsError> find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* variable = std::getenv("PATH");
  const std::string search = variable ? variable : "/usr/local/bin:/bin:/usr/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = search.find(':', start);
    const std::string folder = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = join_path(folder.empty() ? "." : folder, name);
    struct stat status {};
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (end == std::string::npos) return std::unexpected(OsError{ENOENT});
    start = end + 1;
  }
}

std::expected<void, OsError> open_pipe(Pipe& pipe) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(OsError{errno});
  pipe.read_end = ends[0];
  pipe.write_end = ends[1];
  return {};
}

// The child's exec error, sent over a close-on-exec pipe: nothing arrives when the exec worked.
std::optional<int> exec_error(Pipe& errors) {
  ::close(errors.write_end);
  errors.write_end = -1;
  int error = 0;
  for (;;) {
    const ssize_t count = ::read(errors.read_end, &error, sizeof error);
    if (count == static_cast<ssize_t>(sizeof error)) return error;
    if (count < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

}  // namespace

void reset_child_signal() { ::signal(SIGCHLD, SIG_DFL); }

void ChildStopper::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

int ChildStopper::child_pid() {
  std::lock_guard lock(mutex_);
  return pid_;
}

// Makes a child known to its stopper from its start until it has exited, and reaps it.
class ChildWatch {
 public:
  ChildWatch(ChildStopper* stopper, pid_t pid) : stopper_(stopper), pid_(pid) {
    if (!stopper_) return;
    std::lock_guard lock(stopper_->mutex_);
    stopper_->pid_ = pid;
    if (stopper_->stopped_) ::kill(pid, SIGTERM);
  }
  // The child leaves the stopper after it has exited but before it is reaped, so a stop never
  // signals a process id that the system has handed on.
  std::optional<int> wait() {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    if (stopper_) {
      std::lock_guard lock(stopper_->mutex_);
      stopper_->pid_ = 0;
    }
    return wait_for(pid_);
  }

 private:
  ChildStopper* stopper_;
  pid_t pid_;
};

std::expected<Finished, OsError> run_and_capture(const std::vector<std::string>& command, ChildStopper* stopper) {
  if (command.empty()) return std::unexpected(OsError{EINVAL});
  const auto program = find_program(command.front());
  if (!program) return std::unexpected(program.error());
  Pipe pipe, errors;
  if (auto opened = open_pipe(pipe); !opened) return std::unexpected(opened.error());
  if (auto opened = open_pipe(errors); !opened) return std::unexpected(opened.error());
  auto argv = argv_of(command);

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(OsError{errno});
  if (pid == 0) {
    // Async-signal-safe calls only: another thread may have held a lock at the fork.
    // The program keeps its end signals blocked for a thread of its own; the child would inherit
    // the mask and never end by them, the death signal below among them.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The program ignores SIGPIPE for itself; an ignored signal would outlive the exec.
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &default_action, nullptr);
    // The death signal follows this thread, which waits for the child below.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);  // the parent ended before the signal was set
    if (::dup2(pipe.write_end, STDOUT_FILENO) < 0) ::_exit(127);
    ::execve(program->c_str(), argv.data(), environ);
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(errors.write_end, &error, sizeof error);
    ::_exit(127);
  }
  ChildWatch watch(stopper, pid);
  ::close(pipe.write_end);
  pipe.write_end = -1;
  if (const std::optional<int> error = exec_error(errors)) {
    watch.wait();
    return std::unexpected(OsError{*error});
  }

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
  finished.exit_status = watch.wait();
  return finished;
}

std::expected<void, OsError> start_detached(const std::vector<std::string>& command,
                                            std::function<void(std::optional<int> exit_status)> on_exit) {
  if (command.empty()) return std::unexpected(OsError{EINVAL});
  auto argv = argv_of(command);
  // With every signal unblocked and SIGPIPE at its default, as the program's own mask and its
  // ignored SIGPIPE are not the child's business.
  posix_spawnattr_t attributes;
  if (const int error = posix_spawnattr_init(&attributes); error != 0) return std::unexpected(OsError{error});
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return std::unexpected(OsError{error});
  std::thread([pid, on_exit = std::move(on_exit)] {
    const std::optional<int> status = wait_for(pid);
    if (on_exit) on_exit(status);
  }).detach();
  return {};
}

}  // namespace platform
