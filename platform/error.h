#pragma once
// System error codes and the texts the user sees for them.
#include <string>

namespace platform {

// An errno value reported by a failed system call.
struct OsError {
  int code = 0;
};

// The system's message for the code, trailing white space removed.
std::string system_message(int code);

// "{message} (os error {code})": the text of any failed file-system call, a rename included.
std::string os_error_text(OsError error);

}  // namespace platform
