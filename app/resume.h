#pragma once
// The resume point of a folder: where the user stopped.
#include <cstdint>
#include <string>

namespace settings {

struct Resume {
  std::string folder;     // canonical folder path
  std::string photo;      // path of the photo's representative file
  std::uint64_t index = 0;
  float fraction = 0.0f;  // 0..1: where the top of the visible grid lies within that photo's tile

  bool operator==(const Resume&) const = default;
};

}  // namespace settings
