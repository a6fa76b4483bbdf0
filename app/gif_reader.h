#pragma once
// Record-by-record GIF reading with compositing onto the logical screen: the first
// frame for still decoding, every frame for animation. A damaged later record ends the
// reading with giflib's text, keeping what was read before.
// One reader per call and thread; nothing is shared.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/pixels.h"
#include "platform/result.h"

namespace gif {

struct Frame {
  // The whole canvas after this frame was drawn; valid until the next call on the reader.
  // Null while no frame has drawn a pixel on the screen: the canvas is wholly transparent
  // and was never made.
  const pixels::Picture* canvas = nullptr;
  std::uint32_t delay_hundredths = 0;
};

class Reader {
 public:
  // Opens the file and reads the screen descriptor. Fails with the I/O error text or
  // giflib's text.
  static quillmar::Result<Reader> open(const std::string& path);

  // The logical screen as stored in the file (either side may be 0).
  std::uint32_t canvas_width() const;
  std::uint32_t canvas_height() const;

  // The next frame composited onto the canvas (disposal methods and the transparent
  // colour applied), nothing after the trailer, or the failure text. The canvas must
  // not be empty, and its RGBA must fit within the codec allocation limit.
  quillmar::Result<std::optional<Frame>> next_frame();

  // The frames still to come, counted without decoding or compositing them and without
  // a canvas; stops once `most` + 1 are counted, or at a damaged record. The reader is
  // spent afterwards.
  std::uint64_t count_frames(std::uint64_t most);

  // Hands over the whole canvas as the last frame left it, wholly transparent when no
  // frame drew on it (the reader is spent afterwards); only after a frame was read.
  pixels::Picture take_canvas();

  // The NETSCAPE2.0 loop count, when that extension came before the first frame.
  std::optional<std::uint16_t> loop_count() const;

  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

 private:
  struct State;
  explicit Reader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace gif
