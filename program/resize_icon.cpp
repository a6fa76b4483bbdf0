// Build-time tool: writes the program icon at a smaller side for the desktop's icon theme, which
// picks the nearest size it has instead of scaling the large one down on every draw.
// Usage: resize_icon SOURCE.png SIDE OUTPUT.png
#include <charconv>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "app/codecs.h"
#include "app/pixels.h"
#include "platform/files.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: resize_icon SOURCE.png SIDE OUTPUT.png\n");
    return 2;
  }
  const std::string_view side_text = argv[2];
  std::uint32_t side = 0;
  const auto [end, parsed] = std::from_chars(side_text.data(), side_text.data() + side_text.size(), side);
  if (parsed != std::errc{} || end != side_text.data() + side_text.size() || side == 0) {
    std::fprintf(stderr, "resize_icon: side %s is not a whole number above 0\n", argv[2]);
    return 2;
  }
  const auto source = codecs::decode_file(argv[1]);
  if (!source) {
    std::fprintf(stderr, "resize_icon: %s\n", source.error().c_str());
    return 1;
  }
  const auto [width, height] = pixels::fit_sides(source->width, source->height, side);
  const auto resized = pixels::resize_area(*source, width, height);
  const auto png = codecs::encode_png(resized.width, resized.height, resized.rgba);
  if (!png) {
    std::fprintf(stderr, "resize_icon: %s\n", png.error().c_str());
    return 1;
  }
  if (auto written = platform::write_whole_file(argv[3], std::as_bytes(std::span(*png))); !written) {
    std::fprintf(stderr, "resize_icon: %s: %s\n", argv[3], platform::os_error_text(written.error()).c_str());
    return 1;
  }
  return 0;
}
