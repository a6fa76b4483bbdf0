#pragma once
// Results of operations that fail with one user-facing message.
#include <expected>
#include <string>

namespace quillmar {

// A value, or one plain-English message for the user.
template <class T>
using Result = std::expected<T, std::string>;

// Shorthand for the failing side of a Result.
inline std::unexpected<std::string> failure(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace quillmar
