#pragma once
// Process facts: id, environment, the account's home folder, temporary folder.
#include <optional>
#include <string>

namespace platform {

unsigned process_id();

// Whether a process of that id runs on this system now (another user's counts); false for
// 0 and ids beyond the system's range. An id is reused once its process has ended.
bool process_running(unsigned id);

// The variable's value; nothing when it is unset.
std::optional<std::string> environment_variable(const char* name);

// The home folder that the password database records for the real user id; nothing
// when the account has no entry or the entry names no folder.
std::optional<std::string> account_home_folder();

// The user's home folder: $HOME when it is an absolute path, else the account's home folder
// when that is one; nothing otherwise. A relative one would be read against the current folder.
std::optional<std::string> home_folder();

// $TMPDIR when it is an absolute path, else "/tmp".
std::string temp_folder();

}  // namespace platform
