#pragma once
// The program icon, a 256 x 256 RGBA PNG stored inside the program at build time.
#include <cstddef>

namespace program {

extern const unsigned char icon_png[];
extern const std::size_t icon_png_size;

}  // namespace program
