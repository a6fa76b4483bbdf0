#include "platform/process.h"

#include <cstdlib>
#include <unistd.h>

namespace platform {

unsigned process_id() { return static_cast<unsigned>(getpid()); }

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string temp_folder() {
  auto value = environment_variable("TMPDIR");
  if (value && !value->empty()) return *value;
  return "/tmp";
}

}  // namespace platform
