#pragma once
// Animated GIF decoding: every frame composited and scaled to one size within a byte
// budget, and the timeline that picks the frame to show.
// Plain functions; any number of threads may call them at once.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/decode.h"
#include "platform/result.h"

namespace animation {

// The most work one animation may cost, as canvas pixels × frames: every frame is
// composited onto, and scaled from, the whole canvas however small it is.
inline constexpr std::uint64_t work_limit = std::uint64_t{1} << 28;

struct AnimationTimeline {
  // Per frame, the time from the start of a pass at which it ends; strictly increasing.
  std::vector<std::uint64_t> ends_ms;
  // True when playing stops after `loop_count` passes.
  bool finite_loops = false;
  std::uint32_t loop_count = 0;
};

struct DecodedAnimation {
  // In file order; each width × height × 4 bytes of RGBA, straight alpha.
  std::vector<std::vector<std::uint8_t>> frames;
  AnimationTimeline timeline;
  // The logical screen as stored in the file, whatever the scaling.
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;
  // The size of every frame (at most the canvas).
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The frames of a GIF file (extension "gif", any case), fitted into size × size in
// Thumbnail mode, all together within `budget` bytes (halved while over it). Nothing
// (not handled) for another extension or a GIF of fewer than 2 frames; else the
// animation or a message: "Empty GIF canvas", "Animation exceeds the decoding work
// limit" (before any frame is decoded), "Animation exceeds the display memory budget",
// "Inconsistent animation frame", or the I/O or giflib text.
quillmar::Result<std::optional<DecodedAnimation>> load_gif_animation(const std::string& path, decode::DecodeMode mode,
                                                                     std::uint32_t size, std::uint64_t budget);

// The running end of every frame; a delay of 0 counts as 1 ms.
AnimationTimeline build_timeline(const std::vector<std::uint64_t>& delays_ms, bool finite_loops,
                                 std::uint32_t loop_count);

}  // namespace animation
