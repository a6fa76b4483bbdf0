#pragma once
// SIGCHLD ignored while it lives, as a program inherits it from some launchers: the system then
// reaps every child itself, and no exit status can be read.
#include <csignal>

namespace testing_support {

class IgnoredChildSignal {
 public:
  IgnoredChildSignal() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGCHLD, &ignore, &previous_);
  }
  ~IgnoredChildSignal() { ::sigaction(SIGCHLD, &previous_, nullptr); }
  IgnoredChildSignal(const IgnoredChildSignal&) = delete;
  IgnoredChildSignal& operator=(const IgnoredChildSignal&) = delete;

 private:
  struct sigaction previous_ = {};
};

}  // namespace testing_support
