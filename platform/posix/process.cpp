#include "platform/process.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <signal.h>
#include <vector>
#include <pwd.h>
#include <unistd.h>

namespace platform {

unsigned process_id() { return static_cast<unsigned>(getpid()); }

bool process_running(unsigned id) {
  // 0 and negative ids would signal process groups: never asked.
  if (id == 0 || id > static_cast<unsigned>(std::numeric_limits<pid_t>::max())) return false;
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> account_home_folder() {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  // The entry's strings may outgrow the suggested size (long GECOS fields over NSS).
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (!found || !found->pw_dir || found->pw_dir[0] == '\0') return std::nullopt;
  return std::string(found->pw_dir);
}

std::optional<std::string> home_folder() {
  std::optional<std::string> home = environment_variable("HOME");
  if (!home || !home->starts_with('/')) home = account_home_folder();
  if (home && home->starts_with('/')) return home;
  return std::nullopt;
}

std::string temp_folder() {
  // A relative one would be read against the current folder, as for $HOME.
  auto value = environment_variable("TMPDIR");
  if (value && value->starts_with('/')) return *value;
  return "/tmp";
}

}  // namespace platform
