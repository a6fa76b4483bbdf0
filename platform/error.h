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

// "{message} (os error {code})": the text of any failed file-system call.
std::string os_error_text(OsError error);

// "{message} (0x8007XXXX)": the text of a failed rename, the code written as the
// HRESULT that wraps a Win32 error (0x8007 and the low 16 bits of the errno).
std::string rename_error_text(OsError error);

}  // namespace platform
