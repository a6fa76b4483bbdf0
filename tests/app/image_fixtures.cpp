// Writes test images with the same libraries the decoders read them with.
#include "image_fixtures.h"

#include "tests/support/file_contents.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <gif_lib.h>
#include <iterator>
#include <libheif/heif.h>
#include <memory>
#include <spng.h>
#include <stdexcept>
#include <string_view>
#include <tiffio.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/encode.h>

namespace fixtures {
namespace {

// Turns a failed library call into an exception that ends the fixture. The JPEG, PNG and WebP
// writers call it after they have freed the library's buffers, because a throw skips the lines
// that follow.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("fixture: ") + what);
}

// Rows come out top first and without padding. With a width of 16 and 3 channels, pixel (2, 1)
// starts at byte (16 + 2) * 3 = 54. `channels` must be 3 or 4: with 3 the painted alpha is
// dropped.
Bytes rgb_of(std::uint32_t width, std::uint32_t height, const Painter& paint, int channels) {
  Bytes data(std::size_t{width} * height * channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Rgba c = paint(x, y);
      std::uint8_t* p = data.data() + (std::size_t{y} * width + x) * channels;
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      if (channels == 4) p[3] = c.a;
    }
  }
  return data;
}

// "Exif\0\0" and a little-endian TIFF block with one Orientation entry.
Bytes exif_block(std::uint16_t orientation, bool with_prefix) {
  // The TIFF part is 8 + 2 + 12 + 4 = 26 bytes, or 32 with the prefix. The orientation goes low
  // byte first to match the 'II' mark, and two zero bytes fill up the entry's four-byte value
  // field.
  Bytes block;
  if (with_prefix) block = {'E', 'x', 'i', 'f', 0, 0};
  const Bytes tiff = {'I', 'I', 0x2A, 0, 8, 0, 0, 0,  // header, IFD at 8
                      1, 0,                           // one entry
                      0x12, 0x01, 3, 0, 1, 0, 0, 0,   // tag 274, SHORT, count 1
                      static_cast<std::uint8_t>(orientation & 0xFF), static_cast<std::uint8_t>(orientation >> 8), 0, 0,
                      0, 0, 0, 0};  // no next IFD
  block.insert(block.end(), tiff.begin(), tiff.end());
  return block;
}

// Puts the Exif segment directly after the two-byte start-of-image marker, ahead of the segments
// the encoder wrote. `jpeg_data` must hold at least those two bytes.
Bytes insert_app1(const Bytes& jpeg_data, std::uint16_t orientation) {
  const Bytes block = exif_block(orientation, true);
  // A JPEG segment's length counts its own two bytes but not the marker, so the 32-byte block
  // gives 34, stored high byte first as 00 22.
  const auto length = static_cast<std::uint16_t>(block.size() + 2);
  Bytes result(jpeg_data.begin(), jpeg_data.begin() + 2);
  result.insert(result.end(), {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
  result.insert(result.end(), block.begin(), block.end());
  result.insert(result.end(), jpeg_data.begin() + 2, jpeg_data.end());
  return result;
}

}  // namespace

// Clockwise from the top left: red, green, blue, white. The halves are rounded down, so an odd
// side gives its extra pixel to the right or bottom: with a width of 5, columns 0 and 1 are left
// and 2 to 4 are right.
Rgba quadrants(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  const bool right = x >= width / 2;
  const bool bottom = y >= height / 2;
  if (!right && !bottom) return {255, 0, 0, 255};
  if (right && !bottom) return {0, 255, 0, 255};
  if (right && bottom) return {0, 0, 255, 255};
  return {255, 255, 255, 255};
}

// The sides are captured by value, so the painter can outlive this call.
Painter quadrant_painter(std::uint32_t width, std::uint32_t height) {
  return [width, height](std::uint32_t x, std::uint32_t y) { return quadrants(x, y, width, height); };
}

// Compresses without chroma subsampling, so colour edges such as those between quadrants are not
// blurred by halved chroma. old_style_jpeg_tiff also relies on this when it declares its sampling
// as 1 × 1.
Bytes jpeg(std::uint32_t width, std::uint32_t height, const Painter& paint, std::optional<std::uint16_t> orientation,
           int quality) {
  const Bytes rgb = rgb_of(width, height, paint, 3);
  tjhandle handle = tjInitCompress();
  // A null pointer with size 0 makes TurboJPEG allocate the output itself, so the buffer has to go
  // back through tjFree.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int status = tjCompress2(handle, rgb.data(), static_cast<int>(width), 0, static_cast<int>(height), TJPF_RGB,
                                 &out, &size, TJSAMP_444, quality, 0);
  // After a failure the copy is empty, and the status is checked once the buffer and the handle
  // are released.
  Bytes result(out, out + (status == 0 ? size : 0));
  tjFree(out);
  tjDestroy(handle);
  check(status == 0, "tjCompress2");
  return orientation ? insert_app1(result, *orientation) : result;
}

// One-component JPEG of flat mid grey, for decoders that must cope with a file without chroma. It
// follows the same release-then-check order as jpeg().
Bytes grey_jpeg(std::uint32_t width, std::uint32_t height) {
  const Bytes grey(std::size_t{width} * height, 128);
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int status = tjCompress2(handle, grey.data(), static_cast<int>(width), 0, static_cast<int>(height), TJPF_GRAY,
                                 &out, &size, TJSAMP_GRAY, 50, 0);
  Bytes result(out, out + (status == 0 ? size : 0));
  tjFree(out);
  tjDestroy(handle);
  check(status == 0, "tjCompress2 grey");
  return result;
}

// Has a JFIF segment, a frame header and the end marker, but no tables and no scan: the sides can
// be read while there are no pixels to decode. The frame's length 0x11 is 2 + 1 + 2 + 2 + 1 + 3 *
// 3 = 17 bytes. Height comes before width, and sides above 65535 lose their high bits.
Bytes jpeg_header_only(std::uint32_t width, std::uint32_t height, std::uint8_t frame_marker) {
  return {0xFF, 0xD8,
          0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0,
          0xFF, frame_marker, 0x00, 0x11, 0x08,
          static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
          static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width),
          3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1,
          0xFF, 0xD9};
}

Bytes png(std::uint32_t width, std::uint32_t height, const Painter& paint,
          const std::vector<std::pair<std::string, std::string>>& texts) {
  Bytes rgba = rgb_of(width, height, paint, 4);
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  // spng_text takes a pointer to writable text, so the values are copied out of the const
  // argument. They have to stay alive until the encoder has run.
  std::vector<std::string> values;
  std::vector<spng_text> chunks(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) values.push_back(texts[i].second);
  // A second loop, because pointers taken while `values` was still growing could dangle: a
  // reallocation moves the strings, and short ones hold their characters inside the object.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // snprintf cuts a keyword that is too long for the fixed field and still ends it with a null.
    std::snprintf(chunks[i].keyword, sizeof chunks[i].keyword, "%s", texts[i].first.c_str());
    chunks[i].type = SPNG_TEXT;
    chunks[i].length = values[i].size();
    chunks[i].text = values[i].data();
  }
  if (!chunks.empty()) spng_set_text(ctx, chunks.data(), static_cast<std::uint32_t>(chunks.size()));
  // Makes spng collect the file in memory, where spng_get_png_buffer can fetch it after encoding.
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx, &ihdr);
  // SPNG_FMT_PNG says the pixels already have the layout of the header, here 8-bit RGBA. The
  // finalize flag writes the closing chunk, without which the PNG would be incomplete.
  int error = spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t size = 0;
  // The buffer passes to the caller and is released with std::free, separately from the context.
  // On failure `out` stays null and the result is empty until check() throws.
  void* out = error == 0 ? spng_get_png_buffer(ctx, &size, &error) : nullptr;
  Bytes result(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + (out ? size : 0));
  std::free(out);
  spng_ctx_free(ctx);
  check(out != nullptr, "spng encode");
  return result;
}

// Writes a 24-bit uncompressed BMP: 14 bytes of file header, 40 of info header, then the rows from
// byte 54.
Bytes bmp(std::uint32_t width, std::uint32_t height, const Painter& paint, bool top_down) {
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes (15 + 3) &
  // ~3 = 16. The padding stays zero from the vector's initial fill.
  const std::uint32_t row = (width * 3 + 3) & ~3U;
  const std::uint32_t size = 54 + row * height;
  Bytes data(size, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) data[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  data[0] = 'B';
  data[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, width);
  // A negative height marks rows stored from the top. The unsigned subtraction yields its two's
  // complement form, so 2 becomes 0xFFFFFFFE.
  put32(22, top_down ? 0U - height : height);
  data[26] = 1;
  data[28] = 24;
  put32(34, row * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Rgba c = paint(x, y);
      // Without `top_down` the rows run from the bottom up: in a picture 4 high, y = 0 goes to
      // stored row 3. Samples are in the order blue, green, red.
      std::uint8_t* p = data.data() + 54 + std::size_t{top_down ? y : height - 1 - y} * row + x * 3;
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
    }
  }
  return data;
}

// A TIFF that `write` fills with its fields and rows, as libtiff writes it to a file.
template <class Write>
Bytes written_tiff(std::uint32_t width, std::uint32_t height, Write write) {
  // libtiff opens the file by name, so mkstemp serves to reserve a unique name and its descriptor
  // is closed at once.
  char name[] = "/tmp/quillmar-fixture-XXXXXX";
  const int fd = mkstemp(name);
  check(fd >= 0, "mkstemp");
  close(fd);
  TIFF* out = TIFFOpen(name, "w");
  check(out != nullptr, "TIFFOpen");
  TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
  // Defaults that `write` may replace before it writes its first strip, as the grey and LogLuv
  // layouts do with the bit depth.
  TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  write(out);
  // Closing flushes the last strip and writes the directory, so it has to come before the file is
  // read back.
  TIFFClose(out);
  Bytes result = read_file(name);
  std::remove(name);
  return result;
}

// The orientation is recorded as a tag only. The rows are stored as painted, so a reader that
// honours the tag turns the picture.
Bytes tiff(std::uint32_t width, std::uint32_t height, const Painter& paint, std::uint16_t orientation) {
  return written_tiff(width, height, [&](TIFF* out) {
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 16);
    TIFFSetField(out, TIFFTAG_ORIENTATION, orientation);
    const Bytes rgb = rgb_of(width, height, paint, 3);
    for (std::uint32_t y = 0; y < height; ++y)
      TIFFWriteScanline(out, const_cast<std::uint8_t*>(rgb.data() + std::size_t{y} * width * 3), y, 0);
  });
}

Bytes grey_deflate_tiff(std::uint32_t width, std::uint32_t height, std::uint8_t grey) {
  return written_tiff(width, height, [&](TIFF* out) {
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // One strip holds the whole picture. A caller can then raise the height and the rows per strip
    // together with set_first_ifd_values and still have a valid one-strip layout whose data is too
    // short.
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, height);
    const Bytes row(width, grey);
    for (std::uint32_t y = 0; y < height; ++y) TIFFWriteScanline(out, const_cast<std::uint8_t*>(row.data()), y, 0);
  });
}

namespace {

// The layouts that libtiff's codecs take: the fax and JBIG codecs code one bit a pixel,
// NeXT two bits of grey and ThunderScan four, SGILog luminance and chroma of floats,
// JPEG colour as YCbCr; the others code any samples.
enum class TiffLayout : std::uint8_t { rgba, ycbcr, bilevel, grey2, grey4, logluv };

// Gives no layout for a codec not listed here, which compressed_tiff passes on as an empty result.
// Old-style JPEG is missing because compressed_tiff handles it before asking.
std::optional<TiffLayout> tiff_layout(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_PIXARLOG:
    case COMPRESSION_LZMA:
    case COMPRESSION_ZSTD:
    case COMPRESSION_WEBP:
    case COMPRESSION_LERC: return TiffLayout::rgba;
    case COMPRESSION_JPEG: return TiffLayout::ycbcr;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_JBIG: return TiffLayout::bilevel;
    case COMPRESSION_NEXT: return TiffLayout::grey2;
    case COMPRESSION_THUNDERSCAN: return TiffLayout::grey4;
    case COMPRESSION_SGILOG:
    case COMPRESSION_SGILOG24: return TiffLayout::logluv;
    default: return std::nullopt;
  }
}

// Grey of `bits` bits a pixel from the painted colour, rows packed from the high bit,
// each row starting on a byte.
Bytes packed_grey(std::uint32_t width, std::uint32_t height, const Painter& paint, unsigned bits, bool white_is_zero) {
  // Rounded up to whole bytes: 37 pixels of one bit take (37 + 7) / 8 = 5 bytes.
  const std::size_t stride = (std::size_t{width} * bits + 7) / 8;
  Bytes data(stride * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Rgba c = paint(x, y);
      // The weights add up to 1000, so the grey stays within 0 to 255, and the shift keeps its top
      // `bits` bits. Pure red gives 255 * 299 / 1000 = 76, which is 0 at one bit, 1 at two bits
      // and 4 at four.
      unsigned level = ((c.r * 299U + c.g * 587U + c.b * 114U) / 1000U) >> (8 - bits);
      if (white_is_zero) level = ((1U << bits) - 1) - level;
      const std::size_t bit = std::size_t{x} * bits;
      // With 1, 2 or 4 bits a pixel does not straddle two bytes. At two bits, x = 5 starts at bit
      // 10, so it goes into byte 1 shifted left by 8 - 2 - 2 = 4. The OR relies on the zeroed
      // buffer.
      data[y * stride + bit / 8] |= static_cast<std::uint8_t>(level << (8 - bits - bit % 8));
    }
  }
  return data;
}

// NeXT's and ThunderScan's own codes for rows of packed grey: libtiff only decodes them.
Bytes next_rows(const Bytes& grey, std::size_t stride) {
  // Each row grows by one code byte, so the result is longer than the packed rows. `grey` must be
  // a whole number of strides.
  Bytes out;
  for (std::size_t row = 0; row < grey.size(); row += stride) {
    out.push_back(0x00);  // the whole row as it is
    out.insert(out.end(), grey.begin() + static_cast<std::ptrdiff_t>(row),
               grey.begin() + static_cast<std::ptrdiff_t>(row + stride));
  }
  return out;
}
Bytes thunderscan_rows(const Bytes& grey, std::uint32_t width, std::size_t stride) {
  Bytes out;
  for (std::size_t row = 0; row < grey.size(); row += stride) {
    // Counts pixels rather than bytes, so the unused low half of the last byte of an odd-width row
    // is left out. Even columns sit in the high four bits, odd ones in the low four, and each
    // pixel becomes one output byte.
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t pair = grey[row + x / 2];
      out.push_back(static_cast<std::uint8_t>(0xC0 | (x % 2 ? pair & 0xF : pair >> 4)));  // one raw pixel
    }
  }
  return out;
}

// Old-style JPEG, which libtiff only decodes: one whole baseline JPEG stream, named both
// as the strip and as the interchange format, its YCbCr sampled 1 × 1 as that stream is.
Bytes old_style_jpeg_tiff(std::uint32_t width, std::uint32_t height, const Painter& paint) {
  const Bytes stream = jpeg(width, height, paint);
  const auto size = static_cast<std::uint32_t>(stream.size());
  // The 12-entry directory at byte 8 ends at 8 + 2 + 144 + 4 = 158, where the three bit depths go
  // because they do not fit in an entry. They take 6 bytes, so the JPEG stream starts at 164.
  constexpr std::uint32_t bits_at = 8 + 2 + 12 * 12 + 4, data_at = bits_at + 6;
  FileBuilder file;
  file.tiff_header(8);
  file.ifd(8,
           {{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 3, bits_at}, {259, 3, 1, COMPRESSION_OJPEG},
            {262, 3, 1, PHOTOMETRIC_YCBCR}, {273, 4, 1, data_at}, {277, 3, 1, 3}, {278, 4, 1, height},
            {279, 4, 1, size}, {513, 4, 1, data_at}, {514, 4, 1, size}, {530, 3, 2, 1}},
           0);
  // Must follow ifd(), which clears the upper half of a SHORT entry's value field. The sampling is
  // the twelfth entry, so its second value lies at 8 + 2 + 132 + 10 = 152.
  file.u16(8 + 2 + 12 * 11 + 10, 1);  // the second value of the sampling, beside the first
  for (std::uint32_t i = 0; i < 3; ++i) file.u16(bits_at + 2 * i, 8);
  file.bytes(data_at, stream);
  return file.data();
}

}  // namespace

std::optional<Bytes> compressed_tiff(std::uint32_t width, std::uint32_t height, const Painter& paint,
                                     std::uint16_t compression) {
  // Checked first because tiff_layout has no entry for this codec and would report it as
  // unsupported.
  if (compression == COMPRESSION_OJPEG) return old_style_jpeg_tiff(width, height, paint);
  const std::optional<TiffLayout> layout = tiff_layout(compression);
  if (!layout) return std::nullopt;
  // The layout sets the fields and prepares the whole picture in `data`, with `stride` bytes a
  // row. The loop at the end then cuts it into strips in the same way for each codec.
  return written_tiff(width, height, [&](TIFF* out) {
    // libtiff's JBIG encoder writes one strip only.
    const std::uint32_t rows_per_strip =
        compression == COMPRESSION_JBIG ? height : *layout == TiffLayout::ycbcr ? 16 : 8;
    Bytes data;
    std::size_t stride = 0;
    switch (*layout) {
      case TiffLayout::rgba: {
        const std::uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(out, TIFFTAG_EXTRASAMPLES, 1, alpha);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
        data = rgb_of(width, height, paint, 4);
        stride = std::size_t{width} * 4;
        break;
      }
      case TiffLayout::ycbcr:
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
        // This is a setting of the JPEG codec and not a field of the file, so it is known only
        // after the compression is set. It makes libtiff take RGB rows and convert them to YCbCr
        // itself.
        TIFFSetField(out, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        data = rgb_of(width, height, paint, 3);
        stride = std::size_t{width} * 3;
        break;
      case TiffLayout::bilevel:
      case TiffLayout::grey2:
      case TiffLayout::grey4: {
        const unsigned bits = *layout == TiffLayout::bilevel ? 1 : *layout == TiffLayout::grey2 ? 2 : 4;
        // Replaces the 8 bits set by written_tiff.
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
        // Bilevel pictures are stored with white as 0, and packed_grey inverts its levels for the
        // same case. The two conditions must stay in step, or the picture comes out negative.
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
        data = packed_grey(width, height, paint, bits, bits == 1);
        stride = (std::size_t{width} * bits + 7) / 8;
        break;
      }
      case TiffLayout::logluv: {
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 32);
        TIFFSetField(out, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_LOGLUV);
        TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
        // Known to libtiff only once the SGILog compression is set, like the JPEG colour mode. It
        // tells the codec that the rows handed over are floats, which it converts to its own log
        // encoding.
        TIFFSetField(out, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
        // The painted colour taken for CIE XYZ.
        const Bytes rgb = rgb_of(width, height, paint, 3);
        data.resize(rgb.size() * sizeof(float));
        for (std::size_t i = 0; i < rgb.size(); ++i) {
          const float value = static_cast<float>(rgb[i]) / 255.0F;
          // Copied as bytes because `data` is a byte vector. The samples are in the machine's own
          // float format, four bytes each, and 255 becomes 1.0.
          std::memcpy(data.data() + i * sizeof(float), &value, sizeof(float));
        }
        stride = std::size_t{width} * 3 * sizeof(float);
        break;
      }
    }
    // A JPEG strip has to be a whole number of coding blocks high, which is 16 rows at libtiff's
    // default 2 × 2 chroma sampling. That is why that layout does not use 8 rows like the others.
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
    for (std::uint32_t row = 0, strip = 0; row < height; row += rows_per_strip, ++strip) {
      // The last strip holds what is left: 20 rows in strips of 8 are written as 8, 8 and 4.
      const std::size_t rows = std::min(rows_per_strip, height - row);
      std::uint8_t* first = data.data() + row * stride;
      if (compression == COMPRESSION_NEXT || compression == COMPRESSION_THUNDERSCAN) {
        const Bytes part(first, first + rows * stride);
        Bytes coded = compression == COMPRESSION_NEXT ? next_rows(part, stride) : thunderscan_rows(part, width, stride);
        // Stores the bytes as they are, bypassing the codec, since libtiff has no encoder for
        // these two schemes. The compression tag set above tells the reader how to decode them.
        check(TIFFWriteRawStrip(out, strip, coded.data(), static_cast<tmsize_t>(coded.size())) >= 0,
              "TIFFWriteRawStrip");
      } else {
        check(TIFFWriteEncodedStrip(out, strip, first, static_cast<tmsize_t>(rows * stride)) >= 0,
              "TIFFWriteEncodedStrip");
      }
    }
  });
}

// Lossless, so opaque pixels decode to exactly the painted colours. A size of 0 means failure and
// gives an empty copy before the check throws.
Bytes webp(std::uint32_t width, std::uint32_t height, const Painter& paint) {
  const Bytes rgba = rgb_of(width, height, paint, 4);
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(width), static_cast<int>(height),
                                                  static_cast<int>(width * 4), &out);
  Bytes result(out, out + size);
  WebPFree(out);
  check(size > 0, "WebPEncodeLosslessRGBA");
  return result;
}

Rgba speckles(std::uint32_t x, std::uint32_t y) {
  // Unsigned products wrap modulo 2^32, so the same pixel gets the same colour on each run. Such
  // noise compresses badly, which keeps the bitstream long enough that cutting it in half loses
  // picture data.
  const std::uint32_t noise = (x * 7919U + y * 104729U) * 2654435761U;
  return {static_cast<std::uint8_t>(noise >> 24), static_cast<std::uint8_t>(noise >> 16),
          static_cast<std::uint8_t>(noise >> 8), 255};
}

// Strips the 12-byte RIFF header and the 8-byte chunk header, leaving the bare data that
// animated_webp wraps again. If the chunk had an odd size, its padding byte stays at the end.
Bytes lossless_bitstream(std::uint32_t width, std::uint32_t height, const Painter& paint) {
  const Bytes simple = webp(width, height, paint);
  // The size is tested first so that the comparison cannot read past the end of a short result.
  check(simple.size() > 20 && std::memcmp(simple.data() + 12, "VP8L", 4) == 0, "a simple lossless WebP");
  return Bytes(simple.begin() + 20, simple.end());
}

namespace {

// Appends the low `bytes` bytes and drops any higher ones. In three bytes, 2031616 (0x1F0000)
// becomes 00 00 1F.
void put_little_endian(Bytes& out, std::uint32_t value, int bytes) {
  for (int b = 0; b < bytes; ++b) out.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
}

void append_riff_chunk(Bytes& out, std::string_view fourcc, const Bytes& payload) {
  out.insert(out.end(), fourcc.begin(), fourcc.end());
  // The stored size leaves out the padding byte, as RIFF requires. The padding below keeps the
  // next chunk on an even offset.
  put_little_endian(out, static_cast<std::uint32_t>(payload.size()), 4);
  out.insert(out.end(), payload.begin(), payload.end());
  if (payload.size() % 2) out.push_back(0);
}

}  // namespace

// Builds the container by hand, so a frame may carry a damaged bitstream and the canvas may have
// sides that no frame fills. Nothing is checked against the frames' real content.
Bytes animated_webp(std::uint32_t width, std::uint32_t height, const std::vector<WebpFrame>& frames) {
  Bytes header{0x12, 0, 0, 0};  // animation and alpha
  // WebP stores sides less one, so a side must be at least 1.
  put_little_endian(header, width - 1, 3);
  put_little_endian(header, height - 1, 3);
  Bytes body{'W', 'E', 'B', 'P'};
  append_riff_chunk(body, "VP8X", header);
  // Four bytes of background colour and two of loop count. A count of zero means the animation
  // repeats without end.
  append_riff_chunk(body, "ANIM", Bytes(6, 0));
  for (const WebpFrame& frame : frames) {
    Bytes payload;
    // Offsets are stored halved, so an odd one is rounded down: both 16 and 17 are written as 8
    // and place the frame at 16.
    put_little_endian(payload, frame.left / 2, 3);
    put_little_endian(payload, frame.top / 2, 3);
    put_little_endian(payload, frame.width - 1, 3);
    put_little_endian(payload, frame.height - 1, 3);
    // The frame's duration in milliseconds.
    put_little_endian(payload, 100, 3);
    payload.push_back(0x02);  // no blending
    append_riff_chunk(payload, "VP8L", frame.bitstream);
    append_riff_chunk(body, "ANMF", payload);
  }
  Bytes file{'R', 'I', 'F', 'F'};
  // The RIFF size counts what follows its first 8 bytes. `body` already includes the "WEBP" mark,
  // so its size is the right value.
  put_little_endian(file, static_cast<std::uint32_t>(body.size()), 4);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

namespace {

// Owns the image, so it is released even when a check throws half way. Pass it by reference: a
// copy would release the same image twice.
struct HeifImage {
  heif_image* image = nullptr;
  ~HeifImage() { heif_image_release(image); }
};

void paint_heif(HeifImage& target, std::uint32_t width, std::uint32_t height, const Painter& paint) {
  heif_image_create(static_cast<int>(width), static_cast<int>(height), heif_colorspace_RGB,
                    heif_chroma_interleaved_RGB, &target.image);
  heif_image_add_plane(target.image, heif_channel_interleaved, static_cast<int>(width), static_cast<int>(height), 8);
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(target.image, heif_channel_interleaved, &stride);
  const Bytes rgb = rgb_of(width, height, paint, 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Copied row by row because libheif may pad its rows: `stride` can be larger than width * 3.
    std::memcpy(plane + std::size_t(stride) * y, rgb.data() + std::size_t{y} * width * 3, std::size_t{width} * 3);
  }
}

}  // namespace

Bytes heic(std::uint32_t width, std::uint32_t height, const Painter& paint, std::optional<std::uint16_t> exif_orientation) {
  HeicSpec spec;
  spec.exif_orientation = exif_orientation;
  return heic(width, height, paint, spec);
}

// Encodes the picture, then adds the thumbnail and the Exif block to its handle, and writes the
// file last. The owners release the libheif objects if a check throws on the way.
Bytes heic(std::uint32_t width, std::uint32_t height, const Painter& paint, const HeicSpec& spec) {
  std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
  heif_encoder* raw_encoder = nullptr;
  check(heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &raw_encoder).code == heif_error_Ok,
        "encoder");
  std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(raw_encoder, heif_encoder_release);
  heif_encoder_set_lossy_quality(encoder.get(), spec.quality);
  if (!spec.preset.empty()) heif_encoder_set_parameter_string(encoder.get(), "preset", spec.preset.c_str());
  std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> options(heif_encoding_options_alloc(),
                                                                                   heif_encoding_options_free);
  // This orientation goes into the HEIF image's own transform properties. It is independent of the
  // Exif orientation below, so a test can set either one or make them disagree.
  options->image_orientation = static_cast<heif_orientation>(spec.transform);
  HeifImage image;
  paint_heif(image, width, height, paint);
  heif_image_handle* raw_handle = nullptr;
  check(heif_context_encode_image(ctx.get(), image.image, encoder.get(), options.get(), &raw_handle).code ==
            heif_error_Ok,
        "encode");
  std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(raw_handle,
                                                                               heif_image_handle_release);
  if (spec.thumbnail_side > 0) {
    // A zero side stands for the picture's own. The painter receives the thumbnail's coordinates,
    // so smaller sides without a `thumbnail_paint` show the top left part of the picture and not a
    // reduced copy.
    const std::uint32_t thumbnail_width = spec.thumbnail_width ? spec.thumbnail_width : width;
    const std::uint32_t thumbnail_height = spec.thumbnail_height ? spec.thumbnail_height : height;
    HeifImage thumbnail;
    paint_heif(thumbnail, thumbnail_width, thumbnail_height, spec.thumbnail_paint ? spec.thumbnail_paint : paint);
    heif_image_handle* thumbnail_handle = nullptr;
    check(heif_context_encode_thumbnail(ctx.get(), thumbnail.image, handle.get(), encoder.get(), options.get(),
                                        static_cast<int>(spec.thumbnail_side), &thumbnail_handle)
                  .code == heif_error_Ok,
          "thumbnail");
    // libheif reports success with a null handle when the image is already smaller than the
    // requested box, and then adds no thumbnail.
    if (thumbnail_handle) heif_image_handle_release(thumbnail_handle);
  }
  if (spec.exif_orientation) {
    // libheif adds the 4-byte offset to the TIFF header itself.
    const Bytes tiff_block = exif_block(*spec.exif_orientation, false);
    heif_context_add_exif_metadata(ctx.get(), handle.get(), tiff_block.data(), static_cast<int>(tiff_block.size()));
  }
  char name[] = "/tmp/quillmar-fixture-XXXXXX";
  const int fd = mkstemp(name);
  close(fd);
  // The outcome is kept and checked after the temporary file is removed, so a failed write does
  // not leave the file behind.
  const bool written = heif_context_write_to_file(ctx.get(), name).code == heif_error_Ok;
  Bytes result = read_file(name);
  std::remove(name);
  check(written, "heif write");
  return result;
}

// Overwrites values in place, so the file keeps its length and its data while its header claims
// something else. It reads little-endian files only and suits fields whose single value lies in
// the entry itself. Tags that the directory lacks are ignored.
void set_first_ifd_values(Bytes& file, const std::vector<std::pair<std::uint16_t, std::uint32_t>>& values) {
  auto u16 = [&](std::size_t at) { return std::uint32_t{file.at(at)} | std::uint32_t{file.at(at + 1)} << 8; };
  const std::size_t ifd = u16(4) | u16(6) << 16;
  for (std::uint32_t i = 0, count = u16(ifd); i < count; ++i) {
    const std::size_t entry = ifd + 2 + 12 * i;
    for (const auto& [tag, value] : values) {
      if (u16(entry) != tag) continue;
      // A SHORT fills the first two bytes of the value field and the rest is cleared; other types
      // are written as four bytes. Thus 8192 (0x2000) becomes 00 20 00 00 either way, but a SHORT
      // loses anything above 65535.
      const int width = u16(entry + 2) == 3 ? 2 : 4;
      for (int b = 0; b < 4; ++b)
        file.at(entry + 8 + b) = b < width ? static_cast<std::uint8_t>(value >> (8 * b)) : std::uint8_t{0};
    }
  }
}

namespace {

struct GifBuffer {
  Bytes data;
};

// giflib calls this for its output, with the buffer given to EGifOpen in UserData. Returning the
// full length reports success; a smaller count would be taken as a write error.
int gif_write(GifFileType* gif, const GifByteType* bytes, int length) {
  auto* buffer = static_cast<GifBuffer*>(gif->UserData);
  buffer->data.insert(buffer->data.end(), bytes, bytes + length);
  return length;
}

}  // namespace

Bytes gif(const GifSpec& spec) {
  GifBuffer buffer;
  int error = 0;
  GifFileType* out = EGifOpen(&buffer, gif_write, &error);
  check(out != nullptr, "EGifOpen");
  // Selects GIF89a, the version that defines the extension blocks written below.
  EGifSetGifVersion(out, true);
  // A GIF colour table has a power of two of entries, and giflib refuses other counts. Three
  // colours give a table of 4, whose unused entry stays black.
  int entries = 2;
  while (entries < static_cast<int>(spec.palette.size())) entries *= 2;
  ColorMapObject* map = GifMakeMapObject(entries, nullptr);
  for (std::size_t i = 0; i < spec.palette.size(); ++i) {
    map->Colors[i] = {spec.palette[i].r, spec.palette[i].g, spec.palette[i].b};
  }
  check(EGifPutScreenDesc(out, spec.width, spec.height, 8, 0, map) == GIF_OK, "screen");
  if (spec.loops) {
    const GifByteType id[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    // The sub-block's id 1, then the loop count with its low byte first. Without `loops` the whole
    // extension is left out.
    const GifByteType loop[] = {1, static_cast<GifByteType>(*spec.loops & 0xFF), static_cast<GifByteType>(*spec.loops >> 8)};
    EGifPutExtensionLeader(out, APPLICATION_EXT_FUNC_CODE);
    EGifPutExtensionBlock(out, sizeof id, id);
    EGifPutExtensionBlock(out, sizeof loop, loop);
    EGifPutExtensionTrailer(out);
  }
  for (const GifFrame& frame : spec.frames) {
    GraphicsControlBlock control{frame.disposal, false, frame.delay_hundredths, frame.transparent};
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    // The control block applies to the image that follows it, so it has to be written before the
    // image descriptor.
    EGifPutExtension(out, GRAPHICS_EXT_FUNC_CODE, 4, extension);
    check(EGifPutImageDesc(out, frame.left, frame.top, frame.width, frame.height, false, nullptr) == GIF_OK, "desc");
    // giflib expects exactly the announced number of rows. `indices` must therefore hold width *
    // height entries, which is not checked here.
    for (std::uint16_t y = 0; y < frame.height; ++y) {
      auto* row = const_cast<GifPixelType*>(frame.indices.data() + std::size_t{y} * frame.width);
      check(EGifPutLine(out, row, frame.width) == GIF_OK, "line");
    }
  }
  // giflib made its own copy of the table with the screen descriptor, so this one is still ours to
  // free.
  GifFreeMapObject(map);
  // Closing writes the trailer through gif_write, so `buffer` is complete only after this call and
  // has to outlive it.
  check(EGifCloseFile(out, &error) == GIF_OK, "close");
  return buffer.data;
}

// Fills each frame with one colour, going through red, blue, green and white, so neighbouring
// frames differ and frame 4 is red again. Frames cover the screen, stay in place when shown
// (disposal 1) and have no transparent colour (-1).
Bytes gif_frames(std::uint16_t width, std::uint16_t height, std::size_t count, std::uint16_t delay_hundredths) {
  GifSpec spec{width, height, {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 255, 255}}, std::nullopt, {}};
  for (std::size_t i = 0; i < count; ++i) {
    spec.frames.push_back({0, 0, width, height,
                           std::vector<std::uint8_t>(std::size_t{width} * height, static_cast<std::uint8_t>(i % 4)),
                           delay_hundredths, 1, -1});
  }
  return gif(spec);
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  check(out.good(), "write");
}

Bytes read_file(const std::string& path) { return testing_support::read_bytes(path); }

// Grows the file with zeros and does not shrink it, so parts can be written in any order, gaps
// read as zero, and a later write replaces what it overlaps.
void FileBuilder::ensure(std::uint64_t size) {
  if (data_.size() < size) data_.resize(static_cast<std::size_t>(size), 0);
}
void FileBuilder::bytes(std::uint64_t at, const Bytes& data) {
  ensure(at + data.size());
  std::copy(data.begin(), data.end(), data_.begin() + static_cast<std::ptrdiff_t>(at));
}
// The byte order is that of the builder: 0x1234 is stored as 34 12, or as 12 34 when big-endian.
void FileBuilder::u16(std::uint64_t at, std::uint16_t value) {
  ensure(at + 2);
  data_[at + (big_endian_ ? 1 : 0)] = static_cast<std::uint8_t>(value);
  data_[at + (big_endian_ ? 0 : 1)] = static_cast<std::uint8_t>(value >> 8);
}
void FileBuilder::u32(std::uint64_t at, std::uint32_t value) {
  ensure(at + 4);
  for (int i = 0; i < 4; ++i) {
    data_[at + (big_endian_ ? 3 - i : i)] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}
// Big-endian whatever the builder's order, for structures that fix their own byte order inside a
// little-endian file.
void FileBuilder::u32_big(std::uint64_t at, std::uint32_t value) {
  ensure(at + 4);
  for (int i = 0; i < 4; ++i) data_[at + 3 - i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void FileBuilder::tiff_header(std::uint32_t first_ifd) {
  bytes(0, big_endian_ ? Bytes{'M', 'M', 0, 0x2A} : Bytes{'I', 'I', 0x2A, 0});
  u32(4, first_ifd);
}
// Returns the offset just after the directory, where out-of-line data can go: at + 2 + 12 per
// entry + 4. Nine entries at byte 8 end at 122 and ten at 134. Entries are written in the order
// given, so the caller must sort them by tag as TIFF requires.
std::uint64_t FileBuilder::ifd(std::uint64_t at, const std::vector<Entry>& entries, std::uint32_t next) {
  u16(at, static_cast<std::uint16_t>(entries.size()));
  std::uint64_t p = at + 2;
  for (const Entry& e : entries) {
    u16(p, e.tag);
    u16(p + 2, e.type);
    u32(p + 4, e.count);
    // A SHORT sits in the first two bytes of the four-byte value field in both byte orders.
    // Writing it as 32 bits would put it in the wrong half of a big-endian file.
    if (e.type == 3) {
      u16(p + 8, static_cast<std::uint16_t>(e.value));
      u16(p + 10, 0);
    } else {
      u32(p + 8, e.value);
    }
    p += 12;
  }
  u32(p, next);
  return p + 4;
}
void FileBuilder::pad_to(std::uint64_t size) { ensure(size); }

}  // namespace fixtures

// The HEVC encoder behind the HEIC fixtures keeps a few blocks for the life of the
// process; they are not this program's leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

// glibc guards its time-zone state with an internal lock that ThreadSanitizer cannot
// see; LibRaw reaches it through mktime when it reads a RAW file's timestamp.
extern "C" const char* __tsan_default_suppressions() { return "race:tzset_internal\n"; }
