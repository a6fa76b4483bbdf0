#pragma once
// Process facts: id, environment, temporary folder.
#include <optional>
#include <string>

namespace platform {

unsigned process_id();

// The variable's value; nothing when it is unset.
std::optional<std::string> environment_variable(const char* name);

// $TMPDIR when set and not empty, else "/tmp".
std::string temp_folder();

}  // namespace platform
