// Codec-library decoders, one function per format, each checking its header against
// the allocation limit before it allocates the picture.
#include "app/codecs.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <initializer_list>
#include <limits>
#include <memory>
#include <vector>

#include <spng.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "app/catalog.h"
#include "app/decode.h"
#include "app/gif_reader.h"
#include "platform/files.h"
#include "platform/jpeg.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace codecs {
namespace {

using Sides = std::pair<std::uint32_t, std::uint32_t>;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t limit = decode::codec_allocation_limit;
// Header bytes enough to tell every format apart.
constexpr std::size_t sniff_size = 16;

std::string too_large(std::uint64_t width, std::uint64_t height) {
  return fmt::format("The picture of {} × {} pixels needs more than the {} MiB memory limit", width, height,
                     limit >> 20);
}

// Sides read from a file reach 2^32 each, so a product of them with a sample size can
// wrap even in 64 bits (2^31 × 2^31 × 4 is 0); nothing when it would.
std::optional<std::uint64_t> checked_product(std::initializer_list<std::uint64_t> factors) {
  std::uint64_t product = 1;
  for (const std::uint64_t factor : factors) {
    if (__builtin_mul_overflow(product, factor, &product)) return std::nullopt;
  }
  return product;
}

bool within_limit(std::uint64_t width, std::uint64_t height) {
  const std::optional<std::uint64_t> bytes = checked_product({width, height, 4});
  return bytes && *bytes <= limit;
}

std::uint32_t big_endian_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::expected<Bytes, platform::OsError> read_all(platform::ReadFile& file, std::uint64_t length) {
  Bytes bytes(static_cast<std::size_t>(length));
  auto count = file.read_at(0, std::as_writable_bytes(std::span(bytes)));
  if (!count) return std::unexpected(count.error());
  bytes.resize(*count);
  return bytes;
}

// ---- JPEG ----

quillmar::Result<pixels::Picture> decode_jpeg(const Bytes& bytes) {
  auto image = platform::jpeg::decode(bytes, std::nullopt, limit);
  if (!image) return quillmar::failure(image.error());
  return pixels::Picture{std::move(image->rgba), image->width, image->height};
}

// The sides from the first frame header, walking the markers with positioned reads.
std::optional<Sides> jpeg_sides(platform::ReadFile& file) {
  std::array<std::uint8_t, 9> b{};
  auto count = file.read_at(0, std::as_writable_bytes(std::span(b).first(2)));
  if (!count || *count != 2 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  std::uint64_t p = 2;
  for (int markers = 0; markers < 100000; ++markers) {
    count = file.read_at(p, std::as_writable_bytes(std::span(b)));
    if (!count || *count < 4 || b[0] != 0xFF) return std::nullopt;
    const std::uint8_t m = b[1];
    const bool frame = (m >= 0xC0 && m <= 0xCF) && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (frame) {
      if (*count < 9) return std::nullopt;
      return Sides{static_cast<std::uint32_t>(b[7] << 8 | b[8]), static_cast<std::uint32_t>(b[5] << 8 | b[6])};
    }
    if (m == 0xD9 || m == 0xDA) return std::nullopt;
    if (m == 0xFF) {
      p += 1;
    } else if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      p += 2;
    } else {
      p += 2 + static_cast<std::uint64_t>(b[2] << 8 | b[3]);
    }
  }
  return std::nullopt;
}

// ---- PNG ----

struct SpngCloser {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

quillmar::Result<pixels::Picture> decode_png(const Bytes& bytes) {
  std::unique_ptr<spng_ctx, SpngCloser> context(spng_ctx_new(0));
  if (!context) return quillmar::failure("Cannot create a PNG decoder");
  spng_ctx* png = context.get();
  // Metadata chunks never need more than a small part of the limit.
  spng_set_chunk_limits(png, 64 << 20, 64 << 20);
  spng_set_image_limits(png, std::numeric_limits<std::uint32_t>::max() >> 1,
                        std::numeric_limits<std::uint32_t>::max() >> 1);
  if (int error = spng_set_png_buffer(png, bytes.data(), bytes.size())) return quillmar::failure(spng_strerror(error));
  spng_ihdr header{};
  if (int error = spng_get_ihdr(png, &header)) return quillmar::failure(spng_strerror(error));
  if (!within_limit(header.width, header.height)) return quillmar::failure(too_large(header.width, header.height));
  std::size_t size = 0;
  if (int error = spng_decoded_image_size(png, SPNG_FMT_RGBA8, &size)) return quillmar::failure(spng_strerror(error));
  // Row by row into rows that grow as they are decoded: data that ends early costs the
  // rows it held, not the picture its header claims.
  if (int error = spng_decode_image(png, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE)) {
    return quillmar::failure(spng_strerror(error));
  }
  const std::size_t stride = std::size_t{header.width} * 4;
  pixels::Picture picture{{}, header.width, header.height};
  picture.rgba.reserve(size);
  for (;;) {
    spng_row_info row{};
    int error = spng_get_row_info(png, &row);
    if (error == 0) {
      // An interlaced pass fills rows further down at once; the later passes fill in.
      const std::size_t end = stride * (std::size_t{row.row_num} + 1);
      if (picture.rgba.size() < end) picture.rgba.resize(end, 0);
      error = spng_decode_row(png, picture.rgba.data() + stride * row.row_num, stride);
    }
    if (error == SPNG_EOI) break;
    if (error) return quillmar::failure(spng_strerror(error));
  }
  if (picture.rgba.size() != size) return quillmar::failure("The PNG data ends before the picture does");
  return picture;
}

std::optional<Sides> png_sides(const std::uint8_t* head, std::size_t available) {
  if (available < 24 || std::memcmp(head + 12, "IHDR", 4) != 0) return std::nullopt;
  return Sides{big_endian_u32(head + 16), big_endian_u32(head + 20)};
}

// ---- GIF (first frame) ----

quillmar::Result<pixels::Picture> decode_gif(const std::string& path) {
  auto reader = gif::Reader::open(path);
  if (!reader) return quillmar::failure(reader.error());
  auto frame = reader->next_frame();
  if (!frame) return quillmar::failure(frame.error());
  if (!*frame) return quillmar::failure("The GIF file holds no image");
  return reader->take_canvas();
}

// ---- BMP ----

// stb_image fills a cut-off BMP with black; an uncompressed one must hold all its rows.
bool bmp_pixels_present(const Bytes& bytes) {
  if (bytes.size() < 30) return false;
  auto u16 = [&](std::size_t at) { return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8; };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  const std::uint64_t pixel_offset = u32(10);
  const std::uint32_t header_size = u32(14);
  std::uint64_t width = 0, height = 0, bits = 0, compression = 0;
  if (header_size == 12) {
    width = u16(18);
    height = u16(20);
    bits = u16(24);
  } else {
    if (bytes.size() < 34) return false;
    width = u32(18);
    const auto signed_height = static_cast<std::int32_t>(u32(22));
    height = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(signed_height)));
    bits = u16(28);
    compression = u32(30);
  }
  // Only uncompressed and bit-field rows have a size known from the header.
  if (compression != 0 && compression != 3) return true;
  const std::uint64_t stride = (width * bits + 31) / 32 * 4;
  return bytes.size() >= pixel_offset + stride * height;
}

// stb_image's header read gives the height as stored: negative for rows stored from
// the top, which its decoder itself handles.
std::optional<Sides> bmp_header_sides(const std::uint8_t* head, std::size_t available) {
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(head, static_cast<int>(available), &width, &height, &channels)) return std::nullopt;
  return Sides{static_cast<std::uint32_t>(width),
               static_cast<std::uint32_t>(std::abs(static_cast<std::int64_t>(height)))};
}

quillmar::Result<pixels::Picture> decode_bmp(const Bytes& bytes) {
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return quillmar::failure("The file is too large to decode");
  }
  const int length = static_cast<int>(bytes.size());
  const auto sides = bmp_header_sides(bytes.data(), bytes.size());
  if (!sides) return quillmar::failure(fmt::format("Cannot read the BMP header: {}", stbi_failure_reason()));
  if (!within_limit(sides->first, sides->second)) return quillmar::failure(too_large(sides->first, sides->second));
  if (!bmp_pixels_present(bytes)) return quillmar::failure("The BMP pixel data ends before the picture does");
  int width = 0, height = 0, channels = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> data(stbi_load_from_memory(bytes.data(), length, &width, &height,
                                                                        &channels, 4),
                                                 stbi_image_free);
  if (!data) return quillmar::failure(fmt::format("Cannot decode the BMP data: {}", stbi_failure_reason()));
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  return pixels::Picture{Bytes(data.get(), data.get() + size), static_cast<std::uint32_t>(width),
                         static_cast<std::uint32_t>(height)};
}

// ---- TIFF ----

// libtiff reads through these; the file stays owned by the caller.
struct TiffStream {
  platform::ReadFile* file = nullptr;
  std::uint64_t length = 0;
  std::uint64_t position = 0;
  std::string error;
};

tmsize_t tiff_read(thandle_t handle, void* buffer, tmsize_t size) {
  auto* stream = static_cast<TiffStream*>(handle);
  if (size <= 0) return 0;
  auto count = stream->file->read_at(stream->position,
                                     std::span(static_cast<std::byte*>(buffer), static_cast<std::size_t>(size)));
  if (!count) {
    stream->error = platform::os_error_text(count.error());
    return -1;
  }
  stream->position += *count;
  return static_cast<tmsize_t>(*count);
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return -1; }
toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  auto* stream = static_cast<TiffStream*>(handle);
  const std::uint64_t base = whence == SEEK_CUR ? stream->position : whence == SEEK_END ? stream->length : 0;
  stream->position = base + offset;
  return stream->position;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t handle) { return static_cast<TiffStream*>(handle)->length; }
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

int tiff_error(TIFF*, void* user_data, const char* module, const char* format, va_list arguments) {
  auto* message = static_cast<std::string*>(user_data);
  if (!message->empty()) return 1;  // the first error says what went wrong
  std::array<char, 512> text{};
  std::vsnprintf(text.data(), text.size(), format, arguments);
  *message = module && *module ? fmt::format("{}: {}", module, text.data()) : std::string(text.data());
  return 1;
}
int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

class TiffFile {
 public:
  static quillmar::Result<TiffFile> open(platform::ReadFile& file) {
    TiffFile result;
    auto length = file.size();
    if (!length) return quillmar::failure(platform::os_error_text(length.error()));
    result.stream_ = std::make_unique<TiffStream>(TiffStream{&file, *length, 0, {}});
    result.message_ = std::make_unique<std::string>();
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiff_error, result.message_.get());
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiff_warning, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(limit));
    TIFF* tiff = TIFFClientOpenExt("image", "rm", result.stream_.get(), tiff_read, tiff_write, tiff_seek, tiff_close,
                                   tiff_size, tiff_map, tiff_unmap, options.get());
    if (!tiff) return quillmar::failure(result.failure("Cannot read the TIFF header"));
    result.tiff_.reset(tiff);
    return result;
  }

  TIFF* get() const { return tiff_.get(); }
  std::string failure(std::string_view fallback) const {
    if (!stream_->error.empty()) return stream_->error;
    return message_->empty() ? std::string(fallback) : *message_;
  }
  std::optional<Sides> sides() const {
    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff_.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff_.get(), TIFFTAG_IMAGELENGTH, &height)) {
      return std::nullopt;
    }
    return Sides{width, height};
  }

 private:
  std::unique_ptr<TiffStream> stream_;
  std::unique_ptr<std::string> message_;
  std::unique_ptr<TIFF, TiffCloser> tiff_;
};

// Appends `rows` rows of libtiff's packed pixels to the picture as RGBA.
void append_tiff_rows(pixels::Picture& picture, const std::uint32_t* raster, std::uint32_t rows) {
  const std::size_t count = std::size_t{picture.width} * rows;
  const std::size_t start = picture.rgba.size();
  picture.rgba.resize(start + count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* out = picture.rgba.data() + start + i * 4;
    const unsigned alpha = TIFFGetA(raster[i]);
    const unsigned channels[3] = {TIFFGetR(raster[i]), TIFFGetG(raster[i]), TIFFGetB(raster[i])};
    // libtiff hands out colour multiplied by alpha; undo that for straight alpha.
    for (int c = 0; c < 3; ++c) {
      out[c] = static_cast<std::uint8_t>(alpha == 0 || alpha == 255 ? channels[c]
                                                                    : std::min(255U, (channels[c] * 255 + alpha / 2) / alpha));
    }
    out[3] = static_cast<std::uint8_t>(alpha);
  }
}

// The codecs whose rows libtiff decodes one at a time. JBIG has a strip decoder only, and
// a codec that a later libtiff adds may have none either.
bool codec_decodes_rows(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_LZW:
    case COMPRESSION_NEXT:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_THUNDERSCAN:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_PIXARLOG:
    case COMPRESSION_SGILOG:
    case COMPRESSION_SGILOG24:
    case COMPRESSION_LZMA:
    case COMPRESSION_ZSTD:
    case COMPRESSION_WEBP:
    case COMPRESSION_LERC: return true;
    default: return false;
  }
}

// Strips of whole pixels, one row after another, that libtiff can decode a row at a
// time; subsampled colour, JPEG data and codecs without a row decoder are decoded in
// blocks of rows instead.
bool reads_by_scanline(TIFF* tiff) {
  std::uint16_t planar = PLANARCONFIG_CONTIG, photometric = 0, compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  return !TIFFIsTiled(tiff) && planar == PLANARCONFIG_CONTIG && photometric != PHOTOMETRIC_YCBCR &&
         codec_decodes_rows(compression);
}

// The buffer that holds one unit of the file's data as decoded, beside the picture: a row
// on the row route; on the band route libtiff's strip or tile buffer, which takes every
// plane that is read at once. Its claim is bounded by the sides and samples, not by the
// picture: one row of 65535 samples a pixel is as large as 65535 rows of grey.
struct WorkBuffer {
  std::string_view unit;
  std::uint64_t bytes = 0;  // 0: libtiff found no size it could compute
};

WorkBuffer tiff_work_buffer(TIFF* tiff, const TIFFRGBAImage& image, bool by_row) {
  if (by_row) return {"row", TIFFScanlineSize64(tiff)};
  const bool tiled = TIFFIsTiled(tiff);
  const std::uint64_t unit = tiled ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff);
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  const std::uint64_t planes = planar == PLANARCONFIG_SEPARATE ? (image.alpha ? 4 : 3) : 1;
  return {tiled ? "tile" : "strip", checked_product({unit, planes}).value_or(0)};
}

// libjbig makes the bit planes that a stream's own header claims, whatever the TIFF says,
// and ends the process when it cannot. libtiff refuses a stream that decodes to more than
// its strip, so a header that claims more is refused before it is decoded. A header whose
// height stands in for one given later in the stream is refused with it.
std::optional<std::string> jbig_claim_failure(TIFF* tiff, std::uint64_t strip_bytes) {
  // libtiff hands the stream to libjbig reversed when the fill order is the default.
  std::uint16_t fill_order = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fill_order);
  for (std::uint32_t strip = 0; strip < TIFFNumberOfStrips(tiff); ++strip) {
    // Planes, then the width and height, big-endian; a shorter stream is refused by libjbig.
    std::array<std::uint8_t, 20> header{};
    if (TIFFReadRawStrip(tiff, strip, header.data(), header.size()) != static_cast<tmsize_t>(header.size())) continue;
    if (fill_order == FILLORDER_MSB2LSB) TIFFReverseBits(header.data(), header.size());
    const std::uint32_t width = big_endian_u32(header.data() + 4), height = big_endian_u32(header.data() + 8);
    const std::optional<std::uint64_t> bytes = checked_product({(std::uint64_t{width} + 7) / 8, height, header[2]});
    if (!bytes || *bytes > strip_bytes) {
      return fmt::format("The JBIG data claims {} bit planes of {} × {} pixels, more than a strip of the image holds",
                         header[2], width, height);
    }
  }
  return std::nullopt;
}

// Row by row: libtiff decodes a strip as its rows are asked for, so neither its strip
// buffer nor the picture is made ahead of the data, and the row buffers are left as
// allocated until libtiff fills them.
bool read_tiff_scanlines(TIFF* tiff, TIFFRGBAImage& image, pixels::Picture& picture, std::uint64_t line_size) {
  if (!image.put.contig) return false;
  auto line = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(line_size));
  auto raster = std::make_unique_for_overwrite<std::uint32_t[]>(picture.width);
  for (std::uint32_t row = 0; row < picture.height; ++row) {
    if (TIFFReadScanline(tiff, line.get(), row, 0) < 0) return false;
    image.put.contig(&image, raster.get(), 0, row, picture.width, 1, 0, 0, line.get());
    append_tiff_rows(picture, raster.get(), 1);
  }
  return true;
}

// A strip or a row of tiles at a time, each decoded once; the picture grows by a band
// only once libtiff has decoded it.
bool read_tiff_bands(TIFF* tiff, TIFFRGBAImage& image, pixels::Picture& picture) {
  std::uint32_t band = 0;
  if (TIFFIsTiled(tiff)) {
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &band);
  } else {
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &band);
  }
  band = std::clamp<std::uint32_t>(band, 1, picture.height);
  // libtiff writes every pixel of a band it decodes; one that fails is thrown away.
  auto raster = std::make_unique_for_overwrite<std::uint32_t[]>(std::size_t{picture.width} * band);
  for (std::uint32_t row = 0; row < picture.height; row += band) {
    const std::uint32_t rows = std::min(band, picture.height - row);
    image.row_offset = static_cast<int>(row);
    if (!TIFFRGBAImageGet(&image, raster.get(), picture.width, rows)) return false;
    append_tiff_rows(picture, raster.get(), rows);
  }
  return true;
}

quillmar::Result<pixels::Picture> decode_tiff(platform::ReadFile& file) {
  auto tiff = TiffFile::open(file);
  if (!tiff) return quillmar::failure(tiff.error());
  const std::optional<Sides> sides = tiff->sides();
  if (!sides) return quillmar::failure(tiff->failure("The TIFF file has no image size"));
  const auto [width, height] = *sides;
  if (width == 0 || height == 0) return quillmar::failure("The TIFF image has no pixels");
  if (!within_limit(width, height)) return quillmar::failure(too_large(width, height));
  std::array<char, 1024> reason{};
  TIFFRGBAImage image{};
  // Stopping at the first damaged strip: it would otherwise be drawn as blank rows.
  if (!TIFFRGBAImageOK(tiff->get(), reason.data()) || !TIFFRGBAImageBegin(&image, tiff->get(), 1, reason.data())) {
    return quillmar::failure(tiff->failure(reason.data()));
  }
  const std::unique_ptr<TIFFRGBAImage, void (*)(TIFFRGBAImage*)> end_image(&image, TIFFRGBAImageEnd);
  // Rows as stored: the EXIF orientation step turns the picture, so libtiff must not.
  image.req_orientation = image.orientation;
  const bool by_row = reads_by_scanline(tiff->get());
  const WorkBuffer buffer = tiff_work_buffer(tiff->get(), image, by_row);
  if (buffer.bytes == 0) return quillmar::failure(tiff->failure("The TIFF image's data has no size"));
  if (buffer.bytes > limit) {
    return quillmar::failure(fmt::format("A {} of the TIFF image takes {} bytes, more than the {} MiB memory limit",
                                         buffer.unit, buffer.bytes, limit >> 20));
  }
  if (std::uint16_t compression = 0; TIFFGetField(tiff->get(), TIFFTAG_COMPRESSION, &compression) &&
                                     compression == COMPRESSION_JBIG) {
    if (auto failure = jbig_claim_failure(tiff->get(), buffer.bytes)) return quillmar::failure(std::move(*failure));
  }
  pixels::Picture picture{{}, width, height};
  picture.rgba.reserve(std::size_t{width} * height * 4);
  const bool ok = by_row ? read_tiff_scanlines(tiff->get(), image, picture, buffer.bytes)
                         : read_tiff_bands(tiff->get(), image, picture);
  if (!ok) return quillmar::failure(tiff->failure("Cannot decode the TIFF image"));
  return picture;
}

// ---- WebP ----

std::string webp_status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK: return "No error";
    case VP8_STATUS_OUT_OF_MEMORY: return "WebP decoder ran out of memory";
    case VP8_STATUS_INVALID_PARAM: return "Invalid WebP decoding parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "Invalid WebP bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "Unsupported WebP feature";
    case VP8_STATUS_SUSPENDED: return "WebP decoding suspended";
    case VP8_STATUS_USER_ABORT: return "WebP decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "The WebP data ends too early";
  }
  return "Unknown WebP error";
}

struct WebpOutputFreer {
  void operator()(WebPDecBuffer* buffer) const { WebPFreeDecBuffer(buffer); }
};

// The first frame, composited as libwebp's animation decoder does for its key frame: the
// frame's own pixels on a transparent canvas. The frame is decoded on its own first, into
// memory that libwebp fills as rows arrive, so damaged frame data fails before the canvas
// is made.
quillmar::Result<pixels::Picture> decode_animated_webp(const Bytes& bytes) {
  const WebPData data{bytes.data(), bytes.size()};
  // The demuxer checks the canvas and that every frame lies within it.
  std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&data), WebPDemuxDelete);
  if (!demux) return quillmar::failure(webp_status_text(VP8_STATUS_BITSTREAM_ERROR));
  const std::uint32_t width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
  if (!within_limit(width, height)) return quillmar::failure(too_large(width, height));
  WebPIterator frame{};
  if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) return quillmar::failure(webp_status_text(VP8_STATUS_BITSTREAM_ERROR));
  std::unique_ptr<WebPIterator, void (*)(WebPIterator*)> release_frame(&frame, WebPDemuxReleaseIterator);
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return quillmar::failure("WebP library version mismatch");
  config.output.colorspace = MODE_RGBA;
  config.options.use_threads = 0;
  if (const VP8StatusCode status = WebPDecode(frame.fragment.bytes, frame.fragment.size, &config);
      status != VP8_STATUS_OK) {
    WebPFreeDecBuffer(&config.output);
    return quillmar::failure(webp_status_text(status));
  }
  std::unique_ptr<WebPDecBuffer, WebpOutputFreer> decoded(&config.output);
  const WebPRGBABuffer& rgba = config.output.u.RGBA;
  const auto frame_width = static_cast<std::size_t>(config.output.width);
  const auto frame_height = static_cast<std::size_t>(config.output.height);
  if (frame.x_offset < 0 || frame.y_offset < 0 || frame_width + static_cast<std::size_t>(frame.x_offset) > width ||
      frame_height + static_cast<std::size_t>(frame.y_offset) > height) {
    return quillmar::failure(webp_status_text(VP8_STATUS_BITSTREAM_ERROR));
  }
  pixels::Picture picture{Bytes(std::size_t{width} * height * 4), width, height};
  const std::size_t stride = std::size_t{width} * 4;
  for (std::size_t y = 0; y < frame_height; ++y) {
    const std::uint8_t* from = rgba.rgba + y * static_cast<std::size_t>(rgba.stride);
    std::uint8_t* to = picture.rgba.data() + (y + static_cast<std::size_t>(frame.y_offset)) * stride +
                       static_cast<std::size_t>(frame.x_offset) * 4;
    std::memcpy(to, from, frame_width * 4);
  }
  return picture;
}

quillmar::Result<pixels::Picture> decode_webp(const Bytes& bytes) {
  WebPBitstreamFeatures features{};
  if (const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features); status != VP8_STATUS_OK) {
    return quillmar::failure(webp_status_text(status));
  }
  if (features.has_animation) return decode_animated_webp(bytes);
  const auto width = static_cast<std::uint32_t>(features.width);
  const auto height = static_cast<std::uint32_t>(features.height);
  if (!within_limit(width, height)) return quillmar::failure(too_large(width, height));
  pixels::Picture picture{Bytes(std::size_t{width} * height * 4), width, height};
  if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), picture.rgba.data(), picture.rgba.size(),
                          static_cast<int>(width * 4))) {
    return quillmar::failure(webp_status_text(VP8_STATUS_BITSTREAM_ERROR));
  }
  return picture;
}

std::optional<Sides> webp_sides(platform::ReadFile& file) {
  std::array<std::uint8_t, 4096> head{};
  auto count = file.read_at(0, std::as_writable_bytes(std::span(head)));
  if (!count) return std::nullopt;
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(head.data(), *count, &features) != VP8_STATUS_OK) return std::nullopt;
  return Sides{static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height)};
}

struct Opened {
  platform::ReadFile file;
  std::array<std::uint8_t, 256> head{};
  std::size_t head_size = 0;
};

// Fails with the cause alone. A FIFO or device in the photo's place is refused before
// anything is read from it: its bytes would be whatever some writer sends.
quillmar::Result<Opened> open_file(const std::string& path) {
  auto file = platform::ReadFile::open(path);
  if (!file) return quillmar::failure(platform::os_error_text(file.error()));
  auto metadata = file->metadata();
  if (!metadata) return quillmar::failure(platform::os_error_text(metadata.error()));
  if (metadata->kind != platform::FileKind::file) return quillmar::failure("not a regular file");
  Opened opened{std::move(*file)};
  auto count = opened.file.read_at(0, std::as_writable_bytes(std::span(opened.head)));
  if (!count) return quillmar::failure(platform::os_error_text(count.error()));
  opened.head_size = *count;
  return opened;
}

// The formats that are decoded from the whole file in memory.
quillmar::Result<pixels::Picture> decode_bytes(Format format, const Bytes& bytes) {
  switch (format) {
    case Format::jpeg: return decode_jpeg(bytes);
    case Format::png: return decode_png(bytes);
    case Format::bmp: return decode_bmp(bytes);
    case Format::webp: return decode_webp(bytes);
    case Format::gif:
    case Format::tiff: break;
  }
  return quillmar::failure("The image format could not be determined");
}

// The decoders' own texts say what is wrong, not with which file.
quillmar::Result<pixels::Picture> naming(const std::string& path, quillmar::Result<pixels::Picture> decoded) {
  if (decoded) return decoded;
  return quillmar::failure(fmt::format("Cannot decode {}: {}", catalog::display_text(path), decoded.error()));
}

}  // namespace

std::string read_failure_text(const std::string& path, std::string_view cause) {
  return fmt::format("Cannot read {}: {}", catalog::display_text(path), cause);
}

std::optional<Format> format_of(std::span<const std::uint8_t> first, std::string_view extension) {
  auto starts_with = [first](std::string_view magic, std::size_t at = 0) {
    return first.size() >= at + magic.size() && std::memcmp(first.data() + at, magic.data(), magic.size()) == 0;
  };
  if (starts_with("\xFF\xD8\xFF")) return Format::jpeg;
  if (starts_with("\x89PNG\r\n\x1A\n")) return Format::png;
  if (starts_with("GIF87a") || starts_with("GIF89a")) return Format::gif;
  if (starts_with("BM")) return Format::bmp;
  if (starts_with(std::string_view("II*\0", 4)) || starts_with(std::string_view("MM\0*", 4))) return Format::tiff;
  if (starts_with("RIFF") && starts_with("WEBP", 8)) return Format::webp;
  static constexpr std::array<std::pair<std::string_view, Format>, 8> by_extension = {{
      {"jpg", Format::jpeg}, {"jpeg", Format::jpeg}, {"png", Format::png}, {"gif", Format::gif},
      {"bmp", Format::bmp}, {"tif", Format::tiff}, {"tiff", Format::tiff}, {"webp", Format::webp},
  }};
  for (const auto& [name, format] : by_extension) {
    if (extension == name) return format;
  }
  return std::nullopt;
}

quillmar::Result<pixels::Picture> decode_file(const std::string& path) {
  auto opened = open_file(path);
  if (!opened) return quillmar::failure(read_failure_text(path, opened.error()));
  const std::optional<Format> format =
      format_of(std::span(opened->head).first(opened->head_size), catalog::lower_extension(path));
  if (!format) return naming(path, quillmar::failure("The image format could not be determined"));
  if (*format == Format::gif) return naming(path, decode_gif(path));
  if (*format == Format::tiff) return naming(path, decode_tiff(opened->file));
  auto length = opened->file.size();
  if (!length) return quillmar::failure(read_failure_text(path, platform::os_error_text(length.error())));
  // Larger than any picture the limit allows, compressed or not.
  if (*length > 4 * limit) return naming(path, quillmar::failure("The file is too large to decode"));
  auto bytes = read_all(opened->file, *length);
  if (!bytes) return quillmar::failure(read_failure_text(path, platform::os_error_text(bytes.error())));
  return naming(path, decode_bytes(*format, *bytes));
}

std::optional<Sides> read_sides(const std::string& path) {
  auto opened = open_file(path);
  if (!opened) return std::nullopt;
  const std::optional<Format> format =
      format_of(std::span(opened->head).first(opened->head_size), catalog::lower_extension(path));
  if (!format) return std::nullopt;
  const std::uint8_t* head = opened->head.data();
  switch (*format) {
    case Format::jpeg: return jpeg_sides(opened->file);
    case Format::png: return png_sides(head, opened->head_size);
    case Format::gif:
      if (opened->head_size < 10 || std::memcmp(head, "GIF8", 4) != 0) return std::nullopt;
      return Sides{static_cast<std::uint32_t>(head[6] | head[7] << 8), static_cast<std::uint32_t>(head[8] | head[9] << 8)};
    case Format::bmp: return bmp_header_sides(head, opened->head_size);
    case Format::tiff: {
      auto tiff = TiffFile::open(opened->file);
      if (!tiff) return std::nullopt;
      return tiff->sides();
    }
    case Format::webp: return webp_sides(opened->file);
  }
  return std::nullopt;
}

quillmar::Result<std::vector<std::uint8_t>> encode_png(std::uint32_t width, std::uint32_t height,
                                                      std::span<const std::uint8_t> rgba) {
  if (width == 0 || height == 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4)
    return quillmar::failure("The picture's pixels do not match its sides");
  std::unique_ptr<spng_ctx, SpngCloser> context(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!context) return quillmar::failure("Cannot create a PNG encoder");
  spng_ctx* png = context.get();
  if (int error = spng_set_option(png, SPNG_ENCODE_TO_BUFFER, 1)) return quillmar::failure(spng_strerror(error));
  // Screenshots are written inside a frame: the fastest deflate and one filter, not a search.
  spng_set_option(png, SPNG_IMG_COMPRESSION_LEVEL, 1);
  spng_set_option(png, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);
  spng_ihdr header{};
  header.width = width;
  header.height = height;
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (int error = spng_set_ihdr(png, &header)) return quillmar::failure(spng_strerror(error));
  // The bytes go in as they are: SPNG_FMT_PNG means "already in the file's own layout".
  if (int error = spng_encode_image(png, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE))
    return quillmar::failure(spng_strerror(error));
  std::size_t size = 0;
  int error = 0;
  std::unique_ptr<void, decltype(&std::free)> encoded(spng_get_png_buffer(png, &size, &error), &std::free);
  if (!encoded) return quillmar::failure(spng_strerror(error));
  const auto* bytes = static_cast<const std::uint8_t*>(encoded.get());
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

}  // namespace codecs
