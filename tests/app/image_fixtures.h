#pragma once
// Small images written by the codec libraries themselves, for the decoding tests.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// The colour of pixel (x, y) of a generated picture.
using Painter = std::function<Rgba(std::uint32_t x, std::uint32_t y)>;

// Four flat quadrants (red, green, blue, white from top left, clockwise), so that every
// transform and crop is visible from the corners.
Rgba quadrants(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
Painter quadrant_painter(std::uint32_t width, std::uint32_t height);
// Opaque colours that change at every pixel, so that nothing compresses them much.
Rgba speckles(std::uint32_t x, std::uint32_t y);

// A baseline JPEG; with an orientation, an APP1 EXIF block holding only that tag.
Bytes jpeg(std::uint32_t width, std::uint32_t height, const Painter& paint,
           std::optional<std::uint16_t> orientation = std::nullopt, int quality = 95);
// A grey JPEG of any size, encoded without an RGB buffer (for huge uniform pictures).
Bytes grey_jpeg(std::uint32_t width, std::uint32_t height);
// Only the markers up to a baseline frame header of the given sides (not decodable).
Bytes jpeg_header_only(std::uint32_t width, std::uint32_t height, std::uint8_t frame_marker = 0xC0);
// With texts, one tEXt chunk per (keyword, text) pair.
Bytes png(std::uint32_t width, std::uint32_t height, const Painter& paint,
          const std::vector<std::pair<std::string, std::string>>& texts = {});
// With `top_down`, a negative height and the rows stored from the top.
Bytes bmp(std::uint32_t width, std::uint32_t height, const Painter& paint, bool top_down = false);
Bytes tiff(std::uint32_t width, std::uint32_t height, const Painter& paint, std::uint16_t orientation = 1);
// One flat grey strip of 8-bit samples, deflate-compressed.
Bytes grey_deflate_tiff(std::uint32_t width, std::uint32_t height, std::uint8_t grey);
// Strips of 8 rows (16 for JPEG, one for JBIG) in a libtiff compression (a COMPRESSION_
// value), in the layout that its codec takes: one bit a pixel for the fax and JBIG codecs,
// two and four bits of grey for NeXT and ThunderScan, LogLuv for SGILog, YCbCr for JPEG
// and old-style JPEG (one whole stream), else RGB with unassociated alpha. The codecs
// that libtiff only decodes are coded here. Nothing for a compression without a layout.
std::optional<Bytes> compressed_tiff(std::uint32_t width, std::uint32_t height, const Painter& paint,
                                     std::uint16_t compression);
Bytes webp(std::uint32_t width, std::uint32_t height, const Painter& paint);
// The VP8L payload of a lossless picture (the bitstream of a WebP frame).
Bytes lossless_bitstream(std::uint32_t width, std::uint32_t height, const Painter& paint);
struct WebpFrame {
  std::uint32_t left = 0, top = 0;  // even
  std::uint32_t width = 0, height = 0;
  Bytes bitstream;  // VP8L payload, taken as it is
};
// An animated WebP container: the canvas, a transparent background, endless loops, and
// each frame unblended, 100 ms long.
Bytes animated_webp(std::uint32_t width, std::uint32_t height, const std::vector<WebpFrame>& frames);
// HEIC through libheif's own HEVC encoder; with an orientation, an EXIF block saying so.
Bytes heic(std::uint32_t width, std::uint32_t height, const Painter& paint,
           std::optional<std::uint16_t> exif_orientation = std::nullopt);
// The file's own transform (irot/imir boxes, EXIF numbering) and a thumbnail item: the
// thumbnail's picture is painted at the primary's sides and fitted by libheif into a
// square of `thumbnail_side` (no thumbnail when the picture already fits).
struct HeicSpec {
  std::uint16_t transform = 1;
  std::optional<std::uint16_t> exif_orientation;
  std::uint32_t thumbnail_side = 0;  // 0: no thumbnail item
  Painter thumbnail_paint;
  // When set, the thumbnail is painted at these sides instead (another aspect).
  std::uint32_t thumbnail_width = 0, thumbnail_height = 0;
  int quality = 90;
  std::string preset;  // the encoder's speed preset; empty: its default
};
Bytes heic(std::uint32_t width, std::uint32_t height, const Painter& paint, const HeicSpec& spec);

// One GIF frame: a rectangle of palette indices over the canvas.
struct GifFrame {
  std::uint16_t left = 0, top = 0, width = 0, height = 0;
  std::vector<std::uint8_t> indices;  // width × height
  std::uint16_t delay_hundredths = 0;
  int disposal = 0;
  int transparent = -1;
};
struct GifSpec {
  std::uint16_t width = 0, height = 0;
  std::vector<Rgba> palette;  // up to 256 opaque colours
  std::optional<std::uint16_t> loops;  // NETSCAPE2.0 before the first frame
  std::vector<GifFrame> frames;
};
Bytes gif(const GifSpec& spec);
// A GIF of `count` full-canvas frames, each one colour, with the given delay.
Bytes gif_frames(std::uint16_t width, std::uint16_t height, std::size_t count, std::uint16_t delay_hundredths = 5);

// Sets the values of entries of IFD 0 of a little-endian TIFF-structured file (a real
// CR2), each written as wide as its entry's type; tags the IFD lacks are left out.
void set_first_ifd_values(Bytes& file, const std::vector<std::pair<std::uint16_t, std::uint32_t>>& values);

void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);

// Builds a file byte by byte at chosen offsets (TIFF-structured RAW files, RAF headers).
class FileBuilder {
 public:
  explicit FileBuilder(bool big_endian = false) : big_endian_(big_endian) {}
  void bytes(std::uint64_t at, const Bytes& data);
  void u16(std::uint64_t at, std::uint16_t value);
  void u32(std::uint64_t at, std::uint32_t value);
  void u32_big(std::uint64_t at, std::uint32_t value);
  // A TIFF header ("II*\0" or "MM\0*") naming the first IFD.
  void tiff_header(std::uint32_t first_ifd);
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  // An IFD at `at` with its entries and next-IFD offset; returns the offset after it.
  std::uint64_t ifd(std::uint64_t at, const std::vector<Entry>& entries, std::uint32_t next);
  void pad_to(std::uint64_t size);
  const Bytes& data() const { return data_; }

 private:
  void ensure(std::uint64_t size);
  bool big_endian_;
  Bytes data_;
};

}  // namespace fixtures
