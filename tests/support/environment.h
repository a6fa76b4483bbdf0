#pragma once
// One environment variable as a test sets it (or unset), put back as it was when the guard goes.
// Not thread-safe, like setenv: tests set it before they start threads that read it.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace testing_support {

class ScopedEnvironment {
 public:
  // Keeps the variable as it is for the test to change.
  explicit ScopedEnvironment(std::string name) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
  }
  ScopedEnvironment(std::string name, const std::optional<std::string>& value) : ScopedEnvironment(std::move(name)) {
    set(name_, value);
  }
  ~ScopedEnvironment() { set(name_, old_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace testing_support
