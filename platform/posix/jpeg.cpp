// JPEG decoding: headers through the TurboJPEG API, pixels through libjpeg's own, row
// by row.
#include "platform/jpeg.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <fmt/format.h>
#include <memory>
#include <turbojpeg.h>

// jpeglib.h wants size_t and FILE declared before it.
#include <jpeglib.h>

namespace platform::jpeg {
namespace {

struct HandleCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// TurboJPEG and libjpeg messages both pass through here: trailing newlines and spaces are cut, and
// a text left empty gives way to a general message, so callers always have something to show.
std::string error_text(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? std::string("The JPEG data could not be decoded") : text;
}

std::string error_of(tjhandle handle) { return error_text(tjGetErrorStr2(handle)); }

struct Parsed {
  Header header;
  int colorspace = 0;
};

std::expected<Parsed, std::string> parse(tjhandle handle, std::span<const std::uint8_t> bytes) {
  // The library takes the length as unsigned long; anything above half that type's range is
  // refused before the cast.
  if (bytes.size() > static_cast<std::size_t>(~0UL >> 1)) return std::unexpected("The JPEG data is too large");
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(handle, bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                          &subsampling, &colorspace) != 0) {
    return std::unexpected(error_of(handle));
  }
  if (width <= 0 || height <= 0) return std::unexpected("The JPEG picture has no pixels");
  return Parsed{{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}, colorspace};
}

// Adobe CMYK JPEGs store inverted inks, so each channel times K gives the colour.
void cmyk_to_rgba(std::vector<std::uint8_t>& pixels) {
  // Works in place on groups of four bytes. With C at 200 and K at 128, 200 * 128 / 255 gives 100.
  // K is read first, because its byte becomes the opaque alpha.
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    const unsigned k = pixels[i + 3];
    pixels[i + 0] = static_cast<std::uint8_t>(pixels[i + 0] * k / 255);
    pixels[i + 1] = static_cast<std::uint8_t>(pixels[i + 1] * k / 255);
    pixels[i + 2] = static_cast<std::uint8_t>(pixels[i + 2] * k / 255);
    pixels[i + 3] = 255;
  }
}

// Rounds up, as libjpeg does when scaling: 1001 by 8 gives 1008 / 8 = 126. The sum is 64-bit so
// that a large side cannot wrap. `decompress` compares the result with libjpeg's own output size.
std::uint32_t scaled(std::uint32_t side, int denominator) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(side) + denominator - 1) / denominator);
}

constexpr int most_scans = 500;

// libjpeg leaves every failure by longjmp back into `decompress`.
struct ErrorManager {
  jpeg_error_mgr base;  // first: libjpeg hands back its address
  // Set by `decompress`, and valid only while that call is still running.
  std::jmp_buf jump;
  std::array<char, JMSG_LENGTH_MAX> message;
};

// The cast holds only while `info->err` points at the `base` of an ErrorManager, which the
// Decompressor constructor arranges.
ErrorManager& errors_of(j_common_ptr info) { return *reinterpret_cast<ErrorManager*>(info->err); }

// Raises this code's own failures the way libjpeg's arrive: the text is cut to fit the buffer,
// then the jump makes `decompress` return false.
[[noreturn]] void fail_with(j_common_ptr info, const char* text) {
  std::snprintf(errors_of(info).message.data(), errors_of(info).message.size(), "%s", text);
  std::longjmp(errors_of(info).jump, 1);
}

[[noreturn]] void error_exit(j_common_ptr info) {
  (*info->err->format_message)(info, errors_of(info).message.data());
  std::longjmp(errors_of(info).jump, 1);
}

// A warning means damaged data, which would come out partly grey: it ends the decode.
void emit_message(j_common_ptr info, int level) {
  // Negative levels are warnings; zero and above are trace messages, which are dropped.
  if (level < 0) error_exit(info);
}

// A progressive file of endless tiny scans would take minutes.
void limit_scans(j_common_ptr info) {
  // Scan 500 still passes and scan 501 ends the decode.
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > most_scans) {
    fail_with(info, "Progressive JPEG image has more than 500 scans");
  }
}

// Holds what must outlive the jump: the caller owns it, so its destructor runs after success and
// failure alike, and the message can still be read. `info` points into `errors`, which is why it
// must not be copied.
struct Decompressor {
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  jpeg_progress_mgr progress{};

  Decompressor() {
    // Fills in the whole table of handlers, so the two replacements must come after it.
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = error_exit;
    errors.base.emit_message = emit_message;
    progress.progress_monitor = limit_scans;
  }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  ~Decompressor() { jpeg_destroy_decompress(&info); }
};

// Only plain data lives in this frame, as libjpeg may leave it by longjmp at any call.
// The buffer grows by one strip of rows just before the decoder writes them, never
// cleared ahead: a file damaged at its tables or part way through costs only what was
// decoded.
bool decompress(Decompressor& d, std::span<const std::uint8_t> bytes, int denominator, bool cmyk,
                std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& rgba) {
  // Returns 0 at first and 1 after a longjmp. It has to precede the first libjpeg call, since
  // creating the decompressor can fail too.
  if (setjmp(d.errors.jump)) return false;
  jpeg_create_decompress(&d.info);
  // Creation clears the struct except for `err`, so the monitor is attached only now.
  d.info.progress = &d.progress;
  jpeg_mem_src(&d.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d.info, TRUE);
  // libjpeg does not convert CMYK or YCCK to RGB, so those come out as CMYK, also four bytes a
  // pixel, and `decode` converts them afterwards.
  d.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  d.info.scale_num = 1;
  d.info.scale_denom = static_cast<unsigned int>(denominator);
  jpeg_start_decompress(&d.info);
  // The row pointers below are computed from the caller's width and height, so a different size
  // from libjpeg would write outside the buffer.
  if (d.info.output_width != width || d.info.output_height != height || d.info.output_components != 4) {
    fail_with(reinterpret_cast<j_common_ptr>(&d.info), "The JPEG data could not be decoded");
  }
  const std::size_t stride = std::size_t{width} * 4;
  // Reserving the full size once keeps the later resizes from moving the pixels.
  rgba.reserve(stride * height);
  std::array<JSAMPROW, 16> rows{};
  while (d.info.output_scanline < height) {
    const JDIMENSION first = d.info.output_scanline;
    // The last strip may be shorter: 100 rows make six strips of 16 and one of 4.
    const JDIMENSION count = std::min<JDIMENSION>(rows.size(), height - first);
    rgba.resize(stride * (first + count));
    for (JDIMENSION i = 0; i < count; ++i) rows[i] = rgba.data() + stride * (first + i);
    for (JDIMENSION done = 0; done < count;) {
      // libjpeg may return fewer rows than asked for, so the call repeats from the first row still
      // missing; zero rows would otherwise loop forever.
      const JDIMENSION read = jpeg_read_scanlines(&d.info, rows.data() + done, count - done);
      if (read == 0) fail_with(reinterpret_cast<j_common_ptr>(&d.info), "The JPEG data could not be decoded");
      done += read;
    }
  }
  jpeg_finish_decompress(&d.info);
  return true;
}

}  // namespace

std::expected<Header, std::string> read_header(std::span<const std::uint8_t> bytes) {
  Handle handle(tjInitDecompress());
  if (!handle) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
  auto parsed = parse(handle.get(), bytes);
  if (!parsed) return std::unexpected(parsed.error());
  return parsed->header;
}

std::expected<Image, std::string> decode(std::span<const std::uint8_t> bytes, std::optional<Header> at_least,
                                         std::uint64_t allocation_limit) {
  Handle handle(tjInitDecompress());
  if (!handle) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
  auto parsed = parse(handle.get(), bytes);
  if (!parsed) return std::unexpected(parsed.error());
  const Header full = parsed->header;

  int denominator = 1;
  if (at_least) {
    // The strongest reduction that still covers both sides wins. For 4000 × 3000 and a wish of 900
    // × 700, 8 gives 500 × 375, too small, and 4 gives 1000 × 750, which is taken. When none fits,
    // the picture stays at full size.
    for (const int candidate : {8, 4, 2}) {
      if (scaled(full.width, candidate) >= at_least->width && scaled(full.height, candidate) >= at_least->height) {
        denominator = candidate;
        break;
      }
    }
  }
  const std::uint32_t width = scaled(full.width, denominator);
  const std::uint32_t height = scaled(full.height, denominator);
  // Counts the scaled picture, four bytes a pixel, before any pixel memory is taken: 1000 × 750
  // needs 3,000,000 bytes.
  const std::uint64_t bytes_needed = static_cast<std::uint64_t>(width) * height * 4;
  if (bytes_needed > allocation_limit) {
    return std::unexpected(fmt::format("The picture of {} × {} pixels needs more than the {} MiB memory limit",
                                       width, height, allocation_limit >> 20));
  }
  // Keeps the bytes of one row within a signed 32-bit integer.
  if (width > 0x7fffffffU / 4) return std::unexpected("The JPEG picture is too wide");

  Image image;
  image.width = width;
  image.height = height;
  image.full = full;
  const bool cmyk = parsed->colorspace == TJCS_CMYK || parsed->colorspace == TJCS_YCCK;
  Decompressor decompressor;
  if (!decompress(decompressor, bytes, denominator, cmyk, width, height, image.rgba)) {
    return std::unexpected(error_text(decompressor.errors.message.data()));
  }
  if (cmyk) cmyk_to_rgba(image.rgba);
  return image;
}

}  // namespace platform::jpeg
