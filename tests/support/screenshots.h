#pragma once
// Reading the toolkit's screenshots in window tests.
#include <array>
#include <cstddef>

#include "toolkit/toolkit.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// Mesa's software renderer keeps a few bytes of its shader compiler to the end of the process.
using LeakCheckPause = __lsan::ScopedDisabler;
#else
struct LeakCheckPause {};
#endif

namespace testing_support {

using Rgb = std::array<int, 3>;

inline Rgb pixel(const toolkit::Image& image, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * 4;
  return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2]};
}

inline Rgb rgb(ImU32 colour) {
  return {static_cast<int>(colour & 0xff), static_cast<int>((colour >> 8) & 0xff), static_cast<int>((colour >> 16) & 0xff)};
}

}  // namespace testing_support
