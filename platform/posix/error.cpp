#include "platform/error.h"

#include <cstdio>
#include <cctype>
#include <cstring>
#include <fmt/format.h>

namespace platform {

std::string system_message(int code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  std::string message = text ? text : "";
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back())))
    message.pop_back();
  return message;
}

std::string os_error_text(OsError error) {
  return fmt::format("{} (os error {})", system_message(error.code), error.code);
}

}  // namespace platform
