// GIF records read one at a time through giflib, composited here.
#include "app/gif_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fmt/format.h>
#include <gif_lib.h>
#include <vector>

#include "app/decode.h"
#include "platform/files.h"

namespace gif {
namespace {

constexpr std::size_t read_buffer_size = 8192;

enum Disposal : int { keep = 0, leave = 1, background = 2, previous = 3 };

// The file behind giflib's read callback, buffered 8 KiB at a time.
struct Stream {
  platform::ReadFile file;
  std::array<std::uint8_t, read_buffer_size> buffer{};
  std::size_t position = 0;
  std::size_t end = 0;
  std::optional<platform::OsError> error;
};

int read_stream(GifFileType* gif, GifByteType* out, int wanted) {
  auto* stream = static_cast<Stream*>(gif->UserData);
  int given = 0;
  while (given < wanted) {
    if (stream->position == stream->end) {
      if (stream->error) break;
      auto count = stream->file.read(std::as_writable_bytes(std::span(stream->buffer)));
      if (!count) {
        stream->error = count.error();
        break;
      }
      if (*count == 0) break;
      stream->position = 0;
      stream->end = *count;
    }
    const std::size_t take = std::min<std::size_t>(stream->end - stream->position, static_cast<std::size_t>(wanted - given));
    std::memcpy(out + given, stream->buffer.data() + stream->position, take);
    stream->position += take;
    given += static_cast<int>(take);
  }
  return given;
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

}  // namespace

struct Reader::State {
  std::unique_ptr<Stream> stream;
  std::unique_ptr<GifFileType, GifCloser> gif;
  std::optional<std::uint16_t> loops;
  bool any_frame = false;
  bool ended = false;
  // Graphic control of the next image.
  int disposal = keep;
  int transparent = -1;
  std::uint32_t delay = 0;
  // Compositing state. The canvas holds only its rows down to the lowest one drawn so
  // far (the rows below are transparent), so a frame whose data ends early costs the rows
  // it reached; it is completed only when a whole frame is handed out. `saved` holds the
  // rows the canvas had when it was saved.
  pixels::Picture canvas;
  pixels::Picture saved;
  bool any_drawn = false;
  int last_disposal = keep;
  int last_left = 0, last_top = 0, last_width = 0, last_height = 0;

  std::string failure_text(int code) const {
    if (code == D_GIF_ERR_READ_FAILED && stream->error) return platform::os_error_text(*stream->error);
    const char* text = GifErrorString(code);
    return text ? text : fmt::format("GIF error {}", code);
  }
  std::string failure_text() const { return failure_text(gif->Error); }
};

Reader::Reader(std::unique_ptr<State> state) : state_(std::move(state)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

quillmar::Result<Reader> Reader::open(const std::string& path) {
  auto file = platform::ReadFile::open(path);
  if (!file) return quillmar::failure(platform::os_error_text(file.error()));
  auto state = std::make_unique<State>();
  state->stream = std::make_unique<Stream>(Stream{std::move(*file), {}, 0, 0, std::nullopt});
  int error = 0;
  GifFileType* gif = DGifOpen(state->stream.get(), read_stream, &error);
  if (!gif) return quillmar::failure(state->failure_text(error));
  state->gif.reset(gif);
  return Reader(std::move(state));
}

std::uint32_t Reader::canvas_width() const { return static_cast<std::uint32_t>(std::max(0, state_->gif->SWidth)); }
std::uint32_t Reader::canvas_height() const { return static_cast<std::uint32_t>(std::max(0, state_->gif->SHeight)); }
std::optional<std::uint16_t> Reader::loop_count() const { return state_->loops; }
namespace {

std::size_t canvas_stride(const pixels::Picture& canvas) { return std::size_t{canvas.width} * 4; }

// Extends the canvas with transparent rows down to `rows`; the whole canvas is reserved
// once, so it is never copied while it grows.
void grow_canvas(pixels::Picture& canvas, std::size_t rows) {
  const std::size_t bytes = canvas_stride(canvas) * rows;
  if (canvas.rgba.size() >= bytes) return;
  if (canvas.rgba.capacity() == 0) canvas.rgba.reserve(canvas_stride(canvas) * canvas.height);
  canvas.rgba.resize(bytes, 0);
}

// Graphic control: packed fields, delay (little-endian hundredths), transparent index.
void read_graphic_control(const GifByteType* block, int& disposal, int& transparent, std::uint32_t& delay) {
  if (!block || block[0] < 4) return;
  disposal = (block[1] >> 2) & 7;
  transparent = (block[1] & 1) ? block[4] : -1;
  delay = static_cast<std::uint32_t>(block[2] | (block[3] << 8));
}

bool is_netscape(const GifByteType* block) {
  return block && block[0] == 11 && std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0;
}

void clear_rectangle(pixels::Picture& canvas, int left, int top, int width, int height) {
  const int x0 = std::clamp(left, 0, static_cast<int>(canvas.width));
  const int x1 = std::clamp(left + width, 0, static_cast<int>(canvas.width));
  // Rows the canvas does not hold yet are transparent already.
  const int rows = static_cast<int>(canvas.width == 0 ? 0 : canvas.rgba.size() / (std::size_t{canvas.width} * 4));
  const int y0 = std::clamp(top, 0, rows);
  const int y1 = std::clamp(top + height, 0, rows);
  for (int y = y0; y < y1; ++y) {
    std::uint8_t* row = canvas.rgba.data() + (static_cast<std::size_t>(y) * canvas.width + x0) * 4;
    std::fill(row, row + static_cast<std::size_t>(x1 - x0) * 4, std::uint8_t{0});
  }
}

}  // namespace

pixels::Picture Reader::take_canvas() {
  state_->ended = true;
  // Made only now when no frame drew on the screen, so such frames cost no canvas.
  grow_canvas(state_->canvas, state_->canvas.height);
  return std::move(state_->canvas);
}

std::uint64_t Reader::count_frames(std::uint64_t most) {
  State& s = *state_;
  GifFileType* gif = s.gif.get();
  s.ended = true;
  std::uint64_t count = 0;
  while (count <= most) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE) break;
    GifByteType* block = nullptr;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) break;
      while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return count;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    ++count;
    // The compressed blocks are passed over as they stand.
    int code_size = 0;
    if (DGifGetImageDesc(gif) == GIF_ERROR || DGifGetCode(gif, &code_size, &block) == GIF_ERROR) break;
    while (block) {
      if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return count;
    }
  }
  return count;
}

quillmar::Result<std::optional<Frame>> Reader::next_frame() {
  State& s = *state_;
  GifFileType* gif = s.gif.get();
  if (s.ended) return std::optional<Frame>{};
  // The canvas itself grows as rows are drawn: a damaged file that claims a huge screen
  // fails before it costs that screen's memory.
  if (!s.any_frame) {
    const std::uint64_t bytes = std::uint64_t{canvas_width()} * canvas_height() * 4;
    if (bytes == 0) return quillmar::failure("Empty GIF canvas");
    if (bytes > decode::codec_allocation_limit) {
      return quillmar::failure(fmt::format("The GIF canvas of {} × {} pixels needs more than the {} MiB memory limit",
                                           canvas_width(), canvas_height(), decode::codec_allocation_limit >> 20));
    }
    s.canvas.width = canvas_width();
    s.canvas.height = canvas_height();
    s.saved.width = canvas_width();
    s.saved.height = canvas_height();
  }
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return quillmar::failure(s.failure_text());
    if (type == TERMINATE_RECORD_TYPE) {
      s.ended = true;
      return std::optional<Frame>{};
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return quillmar::failure(s.failure_text());
      if (code == GRAPHICS_EXT_FUNC_CODE) read_graphic_control(block, s.disposal, s.transparent, s.delay);
      const bool netscape = code == APPLICATION_EXT_FUNC_CODE && is_netscape(block);
      while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return quillmar::failure(s.failure_text());
        // The loop sub-block: id 1, then the count (little-endian).
        if (netscape && block && block[0] >= 3 && block[1] == 1 && !s.any_frame) {
          s.loops = static_cast<std::uint16_t>(block[2] | (block[3] << 8));
        }
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif) == GIF_ERROR) return quillmar::failure(s.failure_text());
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* colours = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!colours) return quillmar::failure("GIF frame has no colour table");
    if (desc.Width <= 0 || desc.Height <= 0) return quillmar::failure("GIF frame has no pixels");
    if (std::uint64_t(desc.Width) * std::uint64_t(desc.Height) * 4 > decode::codec_allocation_limit) {
      return quillmar::failure("GIF frame is larger than the memory limit");
    }

    // Done once the frame's first row has been read, before it is drawn: the previous
    // frame's disposal, and saving the canvas for this frame's own.
    auto prepare_canvas = [&] {
      if (s.last_disposal == background) clear_rectangle(s.canvas, s.last_left, s.last_top, s.last_width, s.last_height);
      if (s.last_disposal == previous) s.canvas.rgba.assign(s.saved.rgba.begin(), s.saved.rgba.end());
      if (s.disposal == previous) s.saved.rgba.assign(s.canvas.rgba.begin(), s.canvas.rgba.end());
    };
    bool prepared = false;
    // A frame that lies wholly beside or below the screen draws nothing and grows nothing.
    const bool overlaps_columns = desc.Left < static_cast<int>(s.canvas.width) && desc.Left + desc.Width > 0;

    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    auto draw_row = [&](int row) {
      const int y = desc.Top + row;
      if (y < 0 || y >= static_cast<int>(s.canvas.height) || !overlaps_columns) return;
      grow_canvas(s.canvas, static_cast<std::size_t>(y) + 1);
      s.any_drawn = true;
      for (int i = 0; i < desc.Width; ++i) {
        const int x = desc.Left + i;
        const int index = line[static_cast<std::size_t>(i)];
        if (x < 0 || x >= static_cast<int>(s.canvas.width) || index == s.transparent ||
            index >= colours->ColorCount) {
          continue;
        }
        std::uint8_t* pixel = s.canvas.rgba.data() + (static_cast<std::size_t>(y) * s.canvas.width + x) * 4;
        const GifColorType& colour = colours->Colors[index];
        pixel[0] = colour.Red;
        pixel[1] = colour.Green;
        pixel[2] = colour.Blue;
        pixel[3] = 255;
      }
    };
    auto read_row = [&](int row) -> bool {
      if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return false;
      if (!prepared) {
        prepare_canvas();
        prepared = true;
      }
      draw_row(row);
      return true;
    };
    if (desc.Interlace) {
      constexpr int starts[] = {0, 4, 2, 1};
      constexpr int steps[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int row = starts[pass]; row < desc.Height; row += steps[pass]) {
          if (!read_row(row)) return quillmar::failure(s.failure_text());
        }
      }
    } else {
      for (int row = 0; row < desc.Height; ++row) {
        if (!read_row(row)) return quillmar::failure(s.failure_text());
      }
    }

    // The frame is whole: so is the canvas it is handed out on, unless nothing was ever
    // drawn on it.
    if (s.any_drawn) grow_canvas(s.canvas, s.canvas.height);
    Frame frame{s.any_drawn ? &s.canvas : nullptr, s.delay};
    s.last_disposal = s.disposal;
    s.last_left = desc.Left;
    s.last_top = desc.Top;
    s.last_width = desc.Width;
    s.last_height = desc.Height;
    s.disposal = keep;
    s.transparent = -1;
    s.delay = 0;
    s.any_frame = true;
    return std::optional<Frame>(std::move(frame));
  }
}

}  // namespace gif
