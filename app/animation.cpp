// Animated GIF decoding: frames scaled while they are read, halved under the budget.
#include "app/animation.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "app/catalog.h"
#include "app/gif_reader.h"
#include "app/pixels.h"

namespace animation {
namespace {

// Turns a multi-frame GIF into RGBA frames of one shared size plus a table of frame end times. A
// separate reader first counts the frames, leaving the decoding reader at its start. The main loop
// then takes one canvas at a time, scales it to the current size and notes its delay. When the
// frames gathered so far outgrow the budget, they all shrink together and later ones are scaled to
// the new size.
constexpr std::uint64_t largest_side = 4294967295;

// GIF delays of 0 and 1 hundredth play at 100 ms, as browsers do.
std::uint64_t delay_ms(std::uint32_t hundredths) {
  const std::uint64_t ms = std::uint64_t{hundredths} * 10;
  // Values here are multiples of 10, so only 0 and 10 ms become 100; a delay of 2 hundredths stays
  // at 20 ms.
  return ms < 11 ? 100 : ms;
}

std::pair<std::uint32_t, std::uint32_t> target_sides(std::uint32_t w, std::uint32_t h, decode::DecodeMode mode,
                                                     std::uint32_t size) {
  const std::uint64_t t = mode == decode::DecodeMode::Thumbnail ? std::max<std::uint32_t>(size, 1) : largest_side;
  if (t >= w && t >= h) return {w, h};
  const double scale = static_cast<double>(t) / std::max(w, h);
  auto side = [scale](std::uint32_t value) {
    // The lower bound keeps thin images alive: 1000 × 2 at size 100 would round its height of 0.2
    // to 0.
    return static_cast<std::uint32_t>(std::clamp(std::round(value * scale), 1.0, static_cast<double>(largest_side)));
  };
  return {side(w), side(h)};
}

}  // namespace

AnimationTimeline build_timeline(const std::vector<std::uint64_t>& delays_ms, bool finite_loops,
                                 std::uint32_t loop_count) {
  AnimationTimeline timeline{{}, finite_loops, loop_count};
  timeline.ends_ms.reserve(delays_ms.size());
  std::uint64_t end = 0;
  for (const std::uint64_t delay : delays_ms) {
    // At least 1 ms per frame keeps the ends strictly increasing: delays 0 and 50 end at 1 and 51.
    end += std::max<std::uint64_t>(delay, 1);
    timeline.ends_ms.push_back(end);
  }
  return timeline;
}

quillmar::Result<std::optional<DecodedAnimation>> load_gif_animation(const std::string& path, decode::DecodeMode mode,
                                                                     std::uint32_t size, std::uint64_t budget) {
  if (catalog::lower_extension(path) != "gif") return std::optional<DecodedAnimation>{};
  auto reader = gif::Reader::open(path);
  if (!reader) return quillmar::failure(reader.error());
  const std::uint32_t canvas_width = reader->canvas_width();
  const std::uint32_t canvas_height = reader->canvas_height();
  if (canvas_width == 0 || canvas_height == 0) return quillmar::failure("Empty GIF canvas");
  // Counted before any frame is decoded, so a file past the limit costs one quick read.
  const std::uint64_t most_frames = work_limit / (std::uint64_t{canvas_width} * canvas_height);
  // A 1920 × 1080 canvas allows 268435456 / 2073600 = 129 frames, rounded down. A canvas of more
  // than 2^28 pixels allows none.
  if (auto counter = gif::Reader::open(path); counter && counter->count_frames(most_frames) > most_frames) {
    return quillmar::failure("Animation exceeds the decoding work limit");
  }

  DecodedAnimation result;
  result.canvas_width = canvas_width;
  result.canvas_height = canvas_height;
  std::tie(result.width, result.height) = target_sides(canvas_width, canvas_height, mode, size);
  std::vector<std::uint64_t> delays;
  bool loops_read = false;
  for (;;) {
    auto next = reader->next_frame();
    if (!next) return quillmar::failure(next.error());
    if (!*next) break;
    if (!loops_read) {
      // The loop extension counts only when it precedes the first frame.
      const std::optional<std::uint16_t> loops = reader->loop_count();
      result.timeline.finite_loops = loops && *loops >= 1;
      // The file stores repeats after the first pass, so 3 means 4 passes; 0 or no value means
      // endless. Widening first lets 65535 become 65536.
      result.timeline.loop_count = result.timeline.finite_loops ? std::uint32_t{*loops} + 1 : 0;
      loops_read = true;
    }
    // Scaled straight from the canvas, so no frame is ever held at full size. A frame
    // before anything was drawn is wholly transparent: it stays empty, made at the end
    // at the final size.
    const pixels::Picture* canvas = (*next)->canvas;
    if (!canvas) {
      result.frames.emplace_back();
    } else if (canvas->width != result.width || canvas->height != result.height) {
      result.frames.push_back(pixels::resize_area(*canvas, result.width, result.height).rgba);
    } else {
      result.frames.push_back(canvas->rgba);
    }
    delays.push_back(delay_ms((*next)->delay_hundredths));

    // Empty frames count at full size too, because they are filled in at the end.
    while (result.frames.size() * std::uint64_t{4} * result.width * result.height > budget) {
      const std::uint32_t half_width = result.width / 2;
      const std::uint32_t half_height = result.height / 2;
      // Halving stops at a longer side of 64: 128 × 100 may become 64 × 50, but 127 × 100 fails.
      if (half_width == 0 || half_height == 0 || std::max(half_width, half_height) <= 63) {
        return quillmar::failure("Animation exceeds the display memory budget");
      }
      for (auto& frame : result.frames) {
        if (frame.empty()) continue;
        if (frame.size() < std::size_t{result.width} * result.height * 4) {
          return quillmar::failure("Inconsistent animation frame");
        }
        frame = pixels::resize_area({std::move(frame), result.width, result.height}, half_width, half_height).rgba;
      }
      // Changed only after the loop, which needs the old size to check and read each frame.
      result.width = half_width;
      result.height = half_height;
    }
  }
  // A still GIF is reported as not handled, not as an error.
  if (result.frames.size() < 2) return std::optional<DecodedAnimation>{};
  for (auto& frame : result.frames) {
    if (frame.empty()) frame.assign(std::size_t{result.width} * result.height * 4, 0);
  }
  result.timeline = build_timeline(delays, result.timeline.finite_loops, result.timeline.loop_count);
  return std::optional<DecodedAnimation>(std::move(result));
}

}  // namespace animation
