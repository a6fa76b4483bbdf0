#pragma once
// Photo decoding and the size probe.
#include <optional>
#include <string>

namespace decode {

// Width / height of the image as displayed (after its EXIF orientation), read
// without decoding pixels; nothing when the file cannot be read or a side is 0.
// Runs on the caller's thread and touches no shared state.
std::optional<float> probe_size(const std::string& path);

}  // namespace decode
